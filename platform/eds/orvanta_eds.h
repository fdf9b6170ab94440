/*
 * Sets the binary contract for talking to a camera library: untyped handles, plain C records,
 * numeric codes and functions that return an EdsError. References come out through pointer
 * parameters, such as outList of EdsGetCameraList and outChild of EdsGetChildAtIndex, and go back
 * in as arguments to later calls. Events arrive the other way, through handlers registered with a
 * context pointer. One macro list produces both the function declarations and the matching pointer
 * types.
 */
#pragma once
// The camera SDK's interface as this project uses it: result codes, opaque
// references, the records the worker reads and the 24 C entry points. Shared by
// the worker, the camera probe and the simulated camera (which exports exactly
// these entry points). Written from what our callers need; binary compatibility
// with any vendor library is not a goal.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t EdsError;
// The reference types below are all this same void*, so the compiler accepts a volume where a
// camera is wanted; the names only tell the reader which is meant.
typedef void* EdsBaseRef;
typedef EdsBaseRef EdsCameraListRef;
typedef EdsBaseRef EdsCameraRef;
typedef EdsBaseRef EdsVolumeRef;
typedef EdsBaseRef EdsDirectoryItemRef;
typedef EdsBaseRef EdsStreamRef;

// Result codes the worker gives a meaning to.
#define EDS_ERR_OK 0x00000000u
#define EDS_ERR_DEVICE_NOT_FOUND 0x00000080u
// Three codes say busy or in use, 0x81, 0xC0 and 0x2019. They form no range, so each needs its own
// comparison.
#define EDS_ERR_BUSY 0x00000081u
#define EDS_ERR_DEVICE_IN_USE 0x000000C0u
#define EDS_ERR_DEVICE_BUSY 0x00002019u

// Event filters and events.
#define EDS_OBJECT_EVENT_ALL 0x00000200u
// In the events listed here the third hex digit from the right gives the family: 2 for object, 1
// for property, 3 for state. The numbers have gaps, such as 0x20B, so they do not serve as a dense
// table index.
#define EDS_OBJECT_VOLUME_INFO_CHANGED 0x00000201u
#define EDS_OBJECT_VOLUME_UPDATE_ITEMS 0x00000202u
#define EDS_OBJECT_FOLDER_UPDATE_ITEMS 0x00000203u
#define EDS_OBJECT_DIR_ITEM_CREATED 0x00000204u
#define EDS_OBJECT_DIR_ITEM_REMOVED 0x00000205u
#define EDS_OBJECT_DIR_ITEM_INFO_CHANGED 0x00000206u
#define EDS_OBJECT_DIR_ITEM_CONTENT_CHANGED 0x00000207u
#define EDS_OBJECT_DIR_ITEM_REQUEST_TRANSFER 0x00000208u
#define EDS_OBJECT_DIR_ITEM_REQUEST_TRANSFER_DT 0x00000209u
#define EDS_OBJECT_DIR_ITEM_CANCEL_TRANSFER_DT 0x0000020Au
#define EDS_OBJECT_VOLUME_ADDED 0x0000020Cu
#define EDS_OBJECT_VOLUME_REMOVED 0x0000020Du
#define EDS_PROPERTY_EVENT_ALL 0x00000100u
#define EDS_PROPERTY_CHANGED 0x00000101u
#define EDS_STATE_EVENT_ALL 0x00000300u
#define EDS_STATE_SHUTDOWN 0x00000301u
#define EDS_STATE_WILL_SOON_SHUTDOWN 0x00000303u

// Properties.
#define EDS_PROP_SAVE_TO 0x0000000Bu
// The same number as EDS_PROPERTY_EVENT_ALL: property ids and event codes are separate number
// spaces. EdsPropertyEventHandler gets one of each side by side, both uint32_t, so swapped
// arguments still compile.
#define EDS_PROP_IMAGE_QUALITY 0x00000100u
#define EDS_PROP_AVAILABLE_SHOTS 0x0000040Au

// SaveTo values.
#define EDS_SAVE_TO_CAMERA 1u
#define EDS_SAVE_TO_HOST 2u
// 3 is 1 | 2, so comparing a value with EDS_SAVE_TO_HOST alone misses this case.
#define EDS_SAVE_TO_BOTH 3u

// Camera commands.
#define EDS_CMD_EXTEND_SHUTDOWN_TIMER 0x00000001u
#define EDS_CMD_PRESS_SHUTTER 0x00000004u
// Without the u suffix these fit the signed param of EdsSendCommand; the command codes above go in
// its unsigned command argument.
#define EDS_SHUTTER_OFF 0x00000000
#define EDS_SHUTTER_COMPLETELY 0x00000003
#define EDS_SHUTTER_COMPLETELY_NON_AF 0x00010003

// File streams.
#define EDS_FILE_CREATE_ALWAYS 1u
#define EDS_ACCESS_READ_WRITE 2u

// Passed by value to EdsSetCapacity, while the other records go by pointer, so caller and library
// must agree on its 12 bytes for the call itself to work.
typedef struct {
  int32_t numberOfFreeClusters;
  int32_t bytesPerSector;
  int32_t reset;
} EdsCapacity;

typedef struct {
  uint32_t storageType;  // 0: no medium
  uint32_t access;
  uint64_t maxCapacity;  // bytes
  uint64_t freeSpaceInBytes;
  char volumeLabel[256];
} EdsVolumeInfo;

// Field order and widths are part of the contract: 8 + 4 + 4 + 4 bytes put fileName at offset 20,
// and a field added before it would shift it for a side built earlier.
typedef struct {
  uint64_t size;  // bytes
  int32_t isFolder;
  uint32_t groupID;
  uint32_t option;
  char fileName[256];  // zero-terminated when shorter
  uint32_t format;
  uint32_t dateTime;
} EdsDirectoryItemInfo;

#define EDS_PROPERTY_DESC_MAX 128
typedef struct {
  int32_t form;
  int32_t access;
  int32_t numElements;
  // The array has 128 slots whatever numElements says, so a loop over it must stay within both.
  int32_t propDesc[EDS_PROPERTY_DESC_MAX];
} EdsPropertyDesc;

typedef EdsError (*EdsObjectEventHandler)(uint32_t event, EdsBaseRef object, void* context);
typedef EdsError (*EdsPropertyEventHandler)(uint32_t event, uint32_t property, uint32_t param,
                                            void* context);
typedef EdsError (*EdsStateEventHandler)(uint32_t event, uint32_t param, void* context);
// The one handler type here without an event code: it gets just the context, so which camera came
// has to be learned another way, such as EdsGetCameraList.
typedef EdsError (*EdsCameraAddedHandler)(void* context);

// The 24 entry points, as X(name, return, parameters) for loaders and the
// simulated camera alike.
#define ORVANTA_EDS_ENTRY_POINTS(X)                                                              \
  X(EdsInitializeSDK, (void))                                                                    \
  X(EdsTerminateSDK, (void))                                                                     \
  X(EdsGetEvent, (void))                                                                         \
  X(EdsGetCameraList, (EdsCameraListRef * outList))                                              \
  X(EdsGetChildCount, (EdsBaseRef ref, uint32_t * outCount))                                     \
  X(EdsGetChildAtIndex, (EdsBaseRef ref, int32_t index, EdsBaseRef * outChild))                  \
  X(EdsOpenSession, (EdsCameraRef camera))                                                       \
  X(EdsCloseSession, (EdsCameraRef camera))                                                      \
  X(EdsRelease, (EdsBaseRef ref))                                                                \
  X(EdsSendCommand, (EdsCameraRef camera, uint32_t command, int32_t param))                      \
  X(EdsSetPropertyData, (EdsBaseRef ref, uint32_t property, int32_t param, uint32_t size,        \
                         const void* data))                                                      \
  X(EdsGetPropertyData, (EdsBaseRef ref, uint32_t property, int32_t param, uint32_t size,        \
                         void* data))                                                            \
  X(EdsGetPropertyDesc, (EdsBaseRef ref, uint32_t property, EdsPropertyDesc * outDesc))         \
  X(EdsSetCapacity, (EdsCameraRef camera, EdsCapacity capacity))                                 \
  X(EdsGetVolumeInfo, (EdsVolumeRef volume, EdsVolumeInfo * outInfo))                            \
  X(EdsSetCameraAddedHandler, (EdsCameraAddedHandler handler, void* context))                    \
  X(EdsSetObjectEventHandler, (EdsCameraRef camera, uint32_t event,                              \
                               EdsObjectEventHandler handler, void* context))                    \
  X(EdsSetPropertyEventHandler, (EdsCameraRef camera, uint32_t event,                            \
                                 EdsPropertyEventHandler handler, void* context))                \
  X(EdsSetCameraStateEventHandler, (EdsCameraRef camera, uint32_t event,                         \
                                    EdsStateEventHandler handler, void* context))                \
  X(EdsGetDirectoryItemInfo, (EdsDirectoryItemRef item, EdsDirectoryItemInfo * outInfo))         \
  X(EdsCreateFileStream, (const char* path, uint32_t disposition, uint32_t access,               \
                          EdsStreamRef* outStream))                                              \
  X(EdsDownload, (EdsDirectoryItemRef item, uint64_t size, EdsStreamRef stream))                 \
  X(EdsDownloadComplete, (EdsDirectoryItemRef item))                                             \
  X(EdsDownloadCancel, (EdsDirectoryItemRef item))

// params brings its own parentheses, which also keep its commas from splitting the macro's
// arguments: the EdsOpenSession entry becomes "EdsError EdsOpenSession (EdsCameraRef camera);".
// The second expansion below makes EdsOpenSession_fn from the same entry, so a changed signature
// reaches both.
#define ORVANTA_EDS_DECLARE(name, params) EdsError name params;
ORVANTA_EDS_ENTRY_POINTS(ORVANTA_EDS_DECLARE)
#undef ORVANTA_EDS_DECLARE

#define ORVANTA_EDS_TYPEDEF(name, params) typedef EdsError(*name##_fn) params;
ORVANTA_EDS_ENTRY_POINTS(ORVANTA_EDS_TYPEDEF)
#undef ORVANTA_EDS_TYPEDEF

#ifdef __cplusplus
}
#endif
