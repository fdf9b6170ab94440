// The exported entry points of the simulated camera library. Each call is
// traced; injected delays, busy and fail results apply before anything else.
#include <cstdio>
#include <string>

#include "platform/simcam/core.h"

using orvanta::simcam::Core;

namespace {
// Text of a handle for the trace. The buffer has room for a 64-bit address with its prefix and
// terminator, and snprintf would cut rather than overrun.
std::string ptr(const void* p) {
  char b[32];
  std::snprintf(b, sizeof b, "%p", p);
  return b;
}
std::string num(uint64_t v) { return std::to_string(v); }

// Common path of the entry points that need no special injection: thread check, injection, body,
// trace. An injected code returns before the body runs, so the core does none of the call's work
// and the caller's output arguments stay as they were. Otherwise the core's result goes back
// unchanged.
template <typename F>
EdsError call(const char* name, const std::string& args, F&& body) {
  Core& c = Core::instance();
  c.checkThread(name);
  // The test is whether inject gave a code at all, not what the code is, so an injected zero would
  // also skip the body.
  if (auto code = c.inject(name)) {
    c.traceCall(name, args + " injected", *code);
    return *code;
  }
  EdsError r = body(c);
  // The result is part of the trace line, so an entry point that runs inside the body would be
  // traced before the outer call.
  c.traceCall(name, args, r);
  return r;
}

// Runs as the library is loaded, so the core has had onLoad before a host that loads it can call
// an entry point.
__attribute__((constructor)) void simcamLoaded() { Core::instance().onLoad(); }
// onUnload works on the instance, so it has to come before destroyInstance.
__attribute__((destructor)) void simcamUnloaded() {
  Core::instance().onUnload();
  Core::destroyInstance();
}
}  // namespace

extern "C" {

// Does not go through call, which would run checkThread first: the call that starts the SDK is not
// held to the thread check here. An injected code returns without initialize having run.
EdsError EdsInitializeSDK(void) {
  Core& c = Core::instance();
  if (auto code = c.inject("EdsInitializeSDK")) {
    c.traceCall("EdsInitializeSDK", "injected", *code);
    return *code;
  }
  EdsError r = c.initialize();
  c.traceCall("EdsInitializeSDK", "", r);
  return r;
}

EdsError EdsTerminateSDK(void) {
  return call("EdsTerminateSDK", "", [](Core& c) { return c.terminate(); });
}

EdsError EdsGetEvent(void) {
  return call("EdsGetEvent", "", [](Core& c) { return c.getEvent(); });
}

// Needs inject's second output, which call does not pass on, to tell a plain failure from one that
// still hands out a list. Without ref=1 an injected failure leaves out untouched.
EdsError EdsGetCameraList(EdsCameraListRef* out) {
  Core& c = Core::instance();
  c.checkThread("EdsGetCameraList");
  bool with_ref = false;
  if (auto code = c.inject("EdsGetCameraList", &with_ref)) {
    // fail ... ref=1: the list is made and handed out beside the error.
    if (with_ref) c.getCameraList(out);
    c.traceCall("EdsGetCameraList", "injected", *code);
    return *code;
  }
  EdsError r = c.getCameraList(out);
  c.traceCall("EdsGetCameraList", "", r);
  return r;
}

// Unlike call, this runs the core's work on the injected path too. The core's own result is
// dropped there and the caller gets the injected code.
EdsError EdsGetChildCount(EdsBaseRef ref, uint32_t* out) {
  Core& c = Core::instance();
  c.checkThread("EdsGetChildCount");
  if (auto code = c.inject("EdsGetChildCount")) {
    // An injected failure still writes the count, as some cameras do.
    c.getChildCount(ref, out);
    c.traceCall("EdsGetChildCount", ptr(ref) + " injected", *code);
    return *code;
  }
  EdsError r = c.getChildCount(ref, out);
  c.traceCall("EdsGetChildCount", ptr(ref), r);
  return r;
}

EdsError EdsGetChildAtIndex(EdsBaseRef ref, int32_t index, EdsBaseRef* out) {
  Core& c = Core::instance();
  c.checkThread("EdsGetChildAtIndex");
  // The index is sign-extended to 64 bits, so -1 is traced as 18446744073709551615; the core still
  // receives the signed value.
  std::string args = ptr(ref) + " " + num(static_cast<uint64_t>(index));
  bool with_ref = false;
  if (auto code = c.inject("EdsGetChildAtIndex", &with_ref)) {
    // fail ... ref=1: the child is created and handed out beside the error.
    if (with_ref) c.getChildAtIndex(ref, index, out);
    c.traceCall("EdsGetChildAtIndex", args + " injected", *code);
    return *code;
  }
  EdsError r = c.getChildAtIndex(ref, index, out);
  c.traceCall("EdsGetChildAtIndex", args, r);
  return r;
}

EdsError EdsOpenSession(EdsCameraRef cam) {
  return call("EdsOpenSession", ptr(cam), [&](Core& c) { return c.openSession(cam); });
}

EdsError EdsCloseSession(EdsCameraRef cam) {
  return call("EdsCloseSession", ptr(cam), [&](Core& c) { return c.closeSession(cam); });
}

EdsError EdsRelease(EdsBaseRef ref) {
  return call("EdsRelease", ptr(ref), [&](Core& c) { return c.release(ref); });
}

// The parameter passes through uint32_t, so a negative one is traced as its 32-bit pattern: -1
// gives 4294967295. The core gets it signed.
EdsError EdsSendCommand(EdsCameraRef cam, uint32_t command, int32_t param) {
  return call("EdsSendCommand", ptr(cam) + " " + num(command) + " " + num(static_cast<uint32_t>(param)),
              [&](Core& c) { return c.sendCommand(cam, command, param); });
}

EdsError EdsSetPropertyData(EdsBaseRef ref, uint32_t property, int32_t param, uint32_t size,
                            const void* data) {
  // The value is traced only for non-null data of four bytes, read as uint32_t. Checking the size
  // first keeps shorter data from being read past its end; other sizes are traced by property
  // alone.
  std::string v = size == 4 && data ? " value=" + num(*static_cast<const uint32_t*>(data)) : "";
  return call("EdsSetPropertyData", ptr(ref) + " prop=" + num(property) + v,
              [&](Core& c) { return c.setPropertyData(ref, property, param, size, data); });
}

EdsError EdsGetPropertyData(EdsBaseRef ref, uint32_t property, int32_t param, uint32_t size, void* data) {
  return call("EdsGetPropertyData", ptr(ref) + " prop=" + num(property),
              [&](Core& c) { return c.getPropertyData(ref, property, param, size, data); });
}

EdsError EdsGetPropertyDesc(EdsBaseRef ref, uint32_t property, EdsPropertyDesc* desc) {
  return call("EdsGetPropertyDesc", ptr(ref) + " prop=" + num(property),
              [&](Core& c) { return c.getPropertyDesc(ref, property, desc); });
}

EdsError EdsSetCapacity(EdsCameraRef cam, EdsCapacity capacity) {
  return call("EdsSetCapacity", ptr(cam), [&](Core& c) { return c.setCapacity(cam, capacity); });
}

EdsError EdsGetVolumeInfo(EdsVolumeRef volume, EdsVolumeInfo* info) {
  return call("EdsGetVolumeInfo", ptr(volume), [&](Core& c) { return c.getVolumeInfo(volume, info); });
}

EdsError EdsSetCameraAddedHandler(EdsCameraAddedHandler handler, void* context) {
  return call("EdsSetCameraAddedHandler", handler ? "set" : "clear",
              [&](Core& c) { return c.setCameraAddedHandler(handler, context); });
}

// The parentheses around the choice are needed here and in the two setters below: + binds tighter
// than ?:, so without them the joined string would become the condition.
EdsError EdsSetObjectEventHandler(EdsCameraRef cam, uint32_t event, EdsObjectEventHandler handler,
                                  void* context) {
  return call("EdsSetObjectEventHandler", ptr(cam) + (handler ? " set" : " clear"),
              [&](Core& c) { return c.setObjectHandler(cam, event, handler, context); });
}

EdsError EdsSetPropertyEventHandler(EdsCameraRef cam, uint32_t event, EdsPropertyEventHandler handler,
                                    void* context) {
  return call("EdsSetPropertyEventHandler", ptr(cam) + (handler ? " set" : " clear"),
              [&](Core& c) { return c.setPropertyHandler(cam, event, handler, context); });
}

EdsError EdsSetCameraStateEventHandler(EdsCameraRef cam, uint32_t event, EdsStateEventHandler handler,
                                       void* context) {
  return call("EdsSetCameraStateEventHandler", ptr(cam) + (handler ? " set" : " clear"),
              [&](Core& c) { return c.setStateHandler(cam, event, handler, context); });
}

EdsError EdsGetDirectoryItemInfo(EdsDirectoryItemRef item, EdsDirectoryItemInfo* info) {
  return call("EdsGetDirectoryItemInfo", ptr(item), [&](Core& c) { return c.getDirectoryItemInfo(item, info); });
}

// A null path is traced as an empty string, since a std::string cannot be built from null; the
// core still gets the null itself.
EdsError EdsCreateFileStream(const char* path, uint32_t disposition, uint32_t access, EdsStreamRef* out) {
  return call("EdsCreateFileStream", orvanta::simcam::escapeValue(path ? path : ""),
              [&](Core& c) { return c.createFileStream(path, disposition, access, out); });
}

EdsError EdsDownload(EdsDirectoryItemRef item, uint64_t size, EdsStreamRef stream) {
  return call("EdsDownload", ptr(item) + " size=" + num(size),
              [&](Core& c) { return c.download(item, size, stream); });
}

EdsError EdsDownloadComplete(EdsDirectoryItemRef item) {
  return call("EdsDownloadComplete", ptr(item), [&](Core& c) { return c.downloadComplete(item); });
}

EdsError EdsDownloadCancel(EdsDirectoryItemRef item) {
  return call("EdsDownloadCancel", ptr(item), [&](Core& c) { return c.downloadCancel(item); });
}

}  // extern "C"
