#pragma once
// The status line's rules: what each status kind looks like, the readiness
// verdict the line falls back to, and the Camera card's word, colour and
// explanation. Pure functions of the controller's state, checked as tables.
#include <QString>
#include <cstdint>

// The named colours a status dot or card word is drawn in.
enum class OrvantaStatusColor { Good, Problem, Help, Warning };

struct OrvantaStatusKindLook {
  OrvantaStatusColor dot = OrvantaStatusColor::Help;
  int tone = 0;  // 0 neutral, 1 good, 2 warn, 3 problem
};

// "good" and "watching" are good, "error" a problem, "neutral" and an absent
// (null) kind neutral; "busy", "warn" and any other text warn.
OrvantaStatusKindLook orvantaStatusKindLook(const QString& kind);

struct OrvantaReadinessInputs {
  bool cameraConnected = false;
  bool watching = false;
  bool targetSet = false;
  int targetDirState = 0;       // 2 drive offline, 3 folder missing, 5 drive full
  int targetWritableState = 0;  // 0 not yet verified, 2 not writable
  bool listHasRows = false;
};

struct OrvantaReadinessVerdict {
  QString text;
  QString kind;
  bool verifyWritability = false;  // ask for a folder check first
};

OrvantaReadinessVerdict orvantaReadinessVerdict(const OrvantaReadinessInputs& in);

struct OrvantaCameraCardInputs {
  bool connected = false;
  bool photosNotArriving = false;
  int64_t holdingPhotos = 0;
  bool noCardMacOnly = false;
  bool usbWatchArmed = false;
  bool canonUsbPresent = false;
  QString cameraError;  // null or empty: none
  bool cameraNotDetected = false;
  bool pendingConnect = false;
  bool connectRequested = false;
  QString connectDetail;  // empty: none
  bool autoInitiatedConnect = false;
  bool targetSet = false;
  bool autoConnect = true;
  bool autoConnectSuppressed = false;
  bool detectRunning = false;
};

struct OrvantaCameraCardState {
  QString word;
  OrvantaStatusColor color = OrvantaStatusColor::Warning;
  int tone = 2;
  QString explanation;  // empty: the word stands for it
  // "Camera: " and the explanation, or the word.
  QString tooltip() const;
};

OrvantaCameraCardState orvantaCameraCardState(const OrvantaCameraCardInputs& in);
// The card's word for a connect detail text.
QString orvantaConnectDetailWord(const QString& detail);
