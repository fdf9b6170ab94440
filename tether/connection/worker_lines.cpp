// What each worker record changes, shows and logs.
#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "platform/mainloop/main_queue.h"
#include "tether/connection/tether.h"

namespace {

bool logWorkerLines() {
  static const bool on = std::getenv("ORVANTA_LOG_WORKER") != nullptr;
  return on;
}

double leadingNumber(const QString& text) {
  QString num;
  bool dot = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c >= u'0' && c <= u'9')
      num += c;
    else if (c == u'.' && !dot) {
      dot = true;
      num += c;
    } else if ((c == u'-' || c == u'+') && i == 0)
      num += c;
    else
      break;
  }
  bool ok = false;
  const double v = num.toDouble(&ok);
  return ok ? v : 0;
}

long long leadingInteger(const QString& text) {
  QString num;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if ((c >= u'0' && c <= u'9') || ((c == u'-' || c == u'+') && i == 0))
      num += c;
    else
      break;
  }
  bool ok = false;
  const long long v = num.toLongLong(&ok);
  return ok ? v : 0;
}

// The text after the first occurrence of key; null when absent.
QString after(const QString& line, QLatin1String key) {
  const qsizetype i = line.indexOf(key);
  return i < 0 ? QString() : line.mid(i + key.size());
}

bool startsWithAny(const QString& line, std::initializer_list<const char*> prefixes) {
  for (const char* p : prefixes)
    if (line.startsWith(QLatin1String(p))) return true;
  return false;
}

}  // namespace

void OrvantaTether::handleWorkerLine(const QString& line) {
  if (logWorkerLines()) syslog(LOG_NOTICE, "[W] %s", line.toUtf8().constData());

  auto rest = [&](const char* prefix) { return line.mid(qsizetype(std::strlen(prefix))); };

  if (startsWithAny(line, {"LOG|", "CPP_WORKER|"})) return;

  if (line.startsWith(QLatin1String("FILE_TYPE|"))) {
    const QString t = rest("FILE_TYPE|").toLower();
    const bool differed = t != (_cameraFileType.isNull() ? QString() : _cameraFileType);
    _cameraFileType = t;
    if (differed) {
      log(QStringLiteral("[Orvanta][CAMERA] the camera is shooting: %1").arg(t));
      QString shown;
      if (t == QLatin1String("raw")) shown = QStringLiteral("RAW");
      if (t == QLatin1String("jpeg")) shown = QStringLiteral("JPEG");
      if (t == QLatin1String("both")) shown = QStringLiteral("RAW + JPEG");
      if (!shown.isEmpty() && _cameraConnected) status(QStringLiteral("Camera is shooting %1.").arg(shown), "good");
    }
    _hooks.updateControls();
    return;
  }

  if (line.startsWith(QLatin1String("SAVE_DEST|"))) {
    log(QStringLiteral("[Orvanta][CAMERA] the camera confirmed save destination: %1").arg(rest("SAVE_DEST|")));
    return;
  }

  if (line == QLatin1String("READY|OK")) {
    _workerReady = true;
    if (_pendingConnect) {
      _pendingConnect = false;
      sendConnectCommand();
      _hooks.updateControls();
      return;
    }
    if (_preloadAfterReady) {
      _preloadAfterReady = false;
      sendWorkerLine(QStringLiteral("PRELOAD"));
    }
    _hooks.updateControls();
    return;
  }

  if (line.startsWith(QLatin1String("PRELOADED|"))) {
    log(QStringLiteral("[Orvanta][SWAP] SDK preload: %1")
            .arg(line.endsWith(QLatin1String("FAILED")) ? QStringLiteral("FAILED (CONNECT will retry the load)")
                                                        : QStringLiteral("done")));
    return;
  }

  if (line.startsWith(QLatin1String("STATUS|"))) {
    const QString t = rest("STATUS|");
    const QString f = orvanta_friendly_status_for_worker(t);
    if (_cameraConnected) {
      status(f, "busy");
      return;
    }
    if (t.toLower().contains(QLatin1String("opening camera session")))
      _cameraNotDetected = false;
    else if (_cameraNotDetected)
      return;
    _cameraConnectDetail = f;
    _hooks.refreshCameraStatus();
    return;
  }

  if (startsWithAny(line, {"REPLAY|", "CONNECT_TIMING|", "CONNECT_ATTEMPT|", "CONNECT_FAILED|", "CONNECT_OPENING|",
                           "OPEN_WATCH|", "CONNECT_DAEMONS|", "CONNECT_DISCOVERY|", "CONNECT_SDK|"})) {
    log(QStringLiteral("[Orvanta][SWAP] %1").arg(line));
    if (line.startsWith(QLatin1String("CONNECT_TIMING|"))) {
      const QString open = after(line, QLatin1String("open="));
      _lastOpenSeconds = open.isNull() ? 0 : leadingNumber(open);
    } else if (line.startsWith(QLatin1String("CONNECT_OPENING|"))) {
      _hooks.armOpenWatchdog();
    } else if (startsWithAny(line, {"CONNECT_ATTEMPT|", "CONNECT_FAILED|"})) {
      _hooks.disarmOpenWatchdog();
      if (line.startsWith(QLatin1String("CONNECT_FAILED|")) && _readGuardUp) {
        _readGuardUp = false;
        _hooks.stopModal(-1000);
      }
    } else if (line.startsWith(QLatin1String("OPEN_WATCH|"))) {
      _hooks.noteDaemonCpuFromOpenWatch(line);
    }
    return;
  }

  if (line.startsWith(QLatin1String("CONNECTED|"))) {
    log(QStringLiteral("[Orvanta][SWAP] CONNECTED"));
    _cameraFileType = QString();
    _hooks.disarmOpenWatchdog();
    if (_readGuardUp) {
      _readGuardUp = false;
      _hooks.stopModal(-1000);
    }
    if (_iccProbe) {
      _iccProbe->finish();
      _iccProbe.reset();
    }
    if (_lastOpenSeconds >= 20) {
      const QString mode = _hooks.selectedSaveModeLower();
      const double secs = _lastOpenSeconds;
      const QString text =
          mode != QLatin1String("disk")
              ? QString::asprintf("Connected after %.0fs — macOS was reading the card's new photos. Settings ▸ "
                                  "Destination ▸ Disk (with the Backup folder as your second copy) avoids this wait.",
                                  secs)
              : QString::asprintf(
                    "Connected after %.0fs — macOS was reading the card's photos. A freshly formatted card makes "
                    "this instant.",
                    secs);
      orvanta::mainAfter(1.5, guarded([this, text] { status(text, "neutral"); }));
      log(QString::asprintf("[Orvanta][SWAP] slow-open hint shown: open=%.0fs mode=%s", secs,
                            mode.toUtf8().constData()));
    }
    _connectCommandInFlight = false;
    _workerHadSession = true;
    _cameraConnected = true;
    _cameraError = QString();
    _cameraConnectDetail = QString();
    _cameraNotDetected = false;
    _autoInitiatedConnect = false;
    _pendingConnect = false;
    _manualDisconnect = false;
    _autoReconnectScheduled = false;
    _disconnectWarningShown = false;
    _watching = false;
    _notWatchingCaptureWarningShown = false;
    _missingRowCaptureWarningShown = false;
    _hooks.selectSavedOrFirstCSVRow();
    updateAutoWatch();
    status(QStringLiteral("Camera connected."), "good");
    _hooks.refreshCameraStatus();
    _hooks.updateControls();
    return;
  }

  if (line.startsWith(QLatin1String("DISCONNECTED|"))) {
    _hooks.resetPhotosOwed();
    if (_manualDisconnect || !_connectRequested) {
      _cameraConnected = false;
      _cameraConnectDetail = QString();
      updateAutoWatch();
      status(QStringLiteral("Camera disconnected."), "neutral");
    } else {
      handleUnexpectedDisconnect(QStringLiteral("Camera disconnected. Retrying automatically..."));
    }
    return;
  }

  if (line.startsWith(QLatin1String("PUMP_ACTIVE_READY|"))) {
    _watching = true;
    _hooks.refreshReadyStatusIfIdle();
    _hooks.updateControls();
    return;
  }
  if (line.startsWith(QLatin1String("PUMP_IDLE_READY|"))) {
    _watching = false;
    _hooks.refreshReadyStatusIfIdle();
    _hooks.updateControls();
    return;
  }

  if (line.startsWith(QLatin1String("WARN|CARD_MISSING|"))) {
    if (!_manualDisconnect && _connectRequested) {
      if (!_cardWarningShownThisConnect) {
        _cardWarningShownThisConnect = true;
        _hooks.showAlert(QStringLiteral("Memory Card Required"),
                         QStringLiteral("The camera does not appear to have a memory card inserted.\n\nPlease insert "
                                        "a card when using Card or Both save mode."));
      }
      status(QStringLiteral("No camera memory card detected."), "error");
    }
    return;
  }

  if (line.startsWith(QLatin1String("CAPTURE_EVENT|"))) {
    QString id = after(line, QLatin1String("|id="));
    if (id.isNull()) id = QStringLiteral("?");
    log(QStringLiteral("[Orvanta][CAMERA] photo announced #%1").arg(id));
    if (_watching && _cameraConnected) _hooks.notePhotoAnnouncedAt(mediaNow());
    _hooks.warnIfPhysicalCaptureIsNotReady();
    return;
  }

  if (line.startsWith(QLatin1String("TRANSFER_STALL|"))) {
    log(QStringLiteral("[Orvanta][CAMERA] transfer slow: %1").arg(rest("TRANSFER_STALL|")));
    return;
  }

  if (startsWithAny(line, {"CARD_SLOT|", "CAMERA_EVENT|", "CAMERA_PROP|", "CAMERA_KEEPALIVE|", "CAMERA_QUIET|"})) {
    log(QStringLiteral("[Orvanta][CAMERA] %1").arg(line));
    return;
  }

  if (line.startsWith(QLatin1String("CARD_HOST_ONLY|"))) {
    const bool m = line.endsWith(QLatin1String("|1"));
    if (m == _cameraNoCardMacOnly) return;
    _cameraNoCardMacOnly = m;
    log(QStringLiteral("[Orvanta][CAMERA] %1")
            .arg(m ? QStringLiteral("no card in the camera: saving to this Mac only (Both comes back when a card goes in)")
                   : QStringLiteral("card in the camera: saving to the card and this Mac again")));
    if (_cameraConnected)
      status(m ? QStringLiteral("No card in the camera: photos save to this Mac only.")
               : QStringLiteral("Card found: photos save to the card and this Mac."),
             "good");
    _hooks.refreshCameraStatus();
    return;
  }

  if (line.startsWith(QLatin1String("CARD_CHANGED|"))) {
    _cameraHasCard = line.contains(QLatin1String("present=1"));
    log(QStringLiteral("[Orvanta][CAMERA] memory card %1 while connected")
            .arg(_cameraHasCard ? QStringLiteral("put in") : QStringLiteral("taken out")));
    return;
  }

  if (line.startsWith(QLatin1String("HELD|"))) {
    const bool cleared = line.contains(QLatin1String("cleared=1"));
    log(QStringLiteral("[Orvanta][CAMERA] %1")
            .arg(cleared ? QStringLiteral("the camera is sending photos again (it had been holding some)")
                         : QStringLiteral("CAMERA HOLDING PHOTOS: %1").arg(rest("HELD|"))));
    const QString n = after(line, QLatin1String("n="));
    const long long count = n.isNull() ? 0 : leadingInteger(n);
    _cameraHoldingPhotos = (_cameraConnected && _watching) ? count : 0;
    _hooks.refreshCameraStatus();
    return;
  }

  if (line.startsWith(QLatin1String("CARD|"))) {
    _cameraHoldingPhotos = 0;
    _cameraNoCardMacOnly = false;
    _cameraHasCard = !line.endsWith(QLatin1String("present=0"));
    _recoveredThisConnect = 0;
    log(QStringLiteral("[Orvanta][CAMERA] memory card in the camera: %1")
            .arg(_cameraHasCard ? QStringLiteral("yes") : QStringLiteral("NO (this Mac is the only copy)")));
    return;
  }

  if (line.startsWith(QLatin1String("DOWNLOADED|"))) {
    const QString path = orvanta_proto_unescape(rest("DOWNLOADED|"));
    _hooks.notePhotoSettledAt(mediaNow());
    _hooks.handleDownloadedPath(path, false);
    return;
  }
  if (line.startsWith(QLatin1String("RECOVERED|"))) {
    const QString path = orvanta_proto_unescape(rest("RECOVERED|"));
    _hooks.notePhotoSettledAt(mediaNow());
    _hooks.handleDownloadedPath(path, true);
    return;
  }

  if (line.startsWith(QLatin1String("RECOVERY_REQUIRED|"))) {
    const QStringList fields = line.split(u'|');
    const QString path = fields.size() > 1 ? orvanta_proto_unescape(fields[1]) : QStringLiteral("");
    const qsizetype slash = path.lastIndexOf(u'/');
    status(QStringLiteral("Photo saved but not filed — kept at %1").arg(slash < 0 ? path : path.mid(slash + 1)),
           "error");
    if (!_recoveryAlertShown) {
      _recoveryAlertShown = true;
      _hooks.showAlert(
          QStringLiteral("Photo Needs Recovery"),
          QStringLiteral("A photo finished transferring from the camera but could not be filed into your folder.\n\n"
                         "It is safe on this Mac at:\n%1\n\nCheck free disk space and folder permissions, then move "
                         "it in by hand. Further photos in this state go to the same place; this alert shows once "
                         "per session.")
              .arg(path));
    }
    return;
  }

  if (line.startsWith(QLatin1String("ERROR|")) && !line.startsWith(QLatin1String("WARN|CAPTURE_IGNORED_NOT_WATCHING|"))) {
    _connectCommandInFlight = false;
    if (_hooks.photosOwed()) _hooks.notePhotoSettledAt(mediaNow());
    const QString t = rest("ERROR|");
    const QString l = t.toLower();
    const bool retryWanted = _connectRequested && !_manualDisconnect;
    QString shown;
    if (l.contains(QLatin1String("download failed")) || l.contains(QLatin1String("createfilestream")) ||
        l.contains(QLatin1String("storage")) || l.contains(QLatin1String("disk"))) {
      const std::optional<qint64> freeBytes = _hooks.targetFreeBytes();
      if (freeBytes && *freeBytes <= 262'143'999) {
        _hooks.handleTargetUnavailable(5);
      } else if (!_storageWriteWarningShown) {
        _storageWriteWarningShown = true;
        _hooks.showAlert(QStringLiteral("Storage Write Failed"),
                         QStringLiteral("The camera or laptop could not write the photo. Check laptop free space and "
                                        "the camera memory card. Disk mode only needs laptop space; Card mode needs "
                                        "card space; Both mode may fail if either destination cannot complete on "
                                        "some camera bodies."));
      }
      shown = QStringLiteral("Storage write failed. Check laptop free space and camera memory card space.");
    } else if (l.contains(QLatin1String("camera busy")) || l.contains(QLatin1String("0x000000c0"))) {
      if (retryWanted) scheduleAutoReconnect();
      shown = QStringLiteral("Camera busy — close EOS Utility / Photos / Image Capture, or replug the camera. Retrying…");
    } else if (l.contains(QLatin1String("camera not detected"))) {
      if (retryWanted) scheduleAutoReconnect();
      _cameraError = QString();
      _cameraNotDetected = true;
      _cameraConnectDetail = QString();
      _hooks.refreshCameraStatus();
      status(QStringLiteral("Looking for camera... (plug in and power on your camera)"), "busy");
      _hooks.updateControls();
      return;
    } else {
      shown = t;
    }
    _cameraError = shown;
    _cameraConnectDetail = QString();
    status(shown, "error");
    if (_connectRequested && !_manualDisconnect && !_cameraConnected) scheduleAutoReconnect();
    _hooks.updateControls();
    return;
  }
}
