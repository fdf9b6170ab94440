// What each worker record changes, shows and logs.
#include <syslog.h>

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/mainloop/main_queue.h"
#include "tether/connection/tether.h"
#include "base/qt/qt_text.h"

namespace {

// The environment variable is read at the first call and kept for the run, so setting or clearing
// it later changes nothing. Being set is enough: an empty value turns the logging on too.
bool logWorkerLines() {
  static const bool on = std::getenv("ORVANTA_LOG_WORKER") != nullptr;
  return on;
}

// Reads a number from the start of the text and stops at the first character that cannot belong to
// it: "23.4s" gives 23.4 and "-2|x" gives -2. Leading spaces are not skipped. Text without a
// number gives 0, so a caller cannot tell a missing number from a real 0.
double leadingNumber(const QString& text) {
  QString num;
  bool dot = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c >= u'0' && c <= u'9')
      num += c;
    else if (c == u'.' && !dot) {
      // A second dot ends the number: "1.2.3" is read as 1.2.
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

// Like leadingNumber, for whole numbers. Callers may pass the whole rest of a record, since the
// next bar stops the scan: "3|saved=5" gives 3. No digits, or a value too big for long long, gives
// 0.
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
  // What comes back runs to the end of the line, past any further fields, so the number readers
  // that stop by themselves are used on it.
  const qsizetype i = line.indexOf(key);
  return i < 0 ? QString() : line.mid(i + key.size());
}

}  // namespace

// One function per record; each gets the whole line and the text after the
// record's name.
struct OrvantaTether::Records {
  using Handler = void (*)(OrvantaTether& t, const QString& line, const QString& rest);

  // A record listed with this handler has the same effect as one without a row; the row shows that
  // the record is known.
  static void ignore(OrvantaTether&, const QString&, const QString&) {}

  // Only a change of type is logged and shown. `connected` sets the stored type back to null, so
  // the first type reported after a connect counts as a change even when it is the same as before.
  static void fileType(OrvantaTether& t, const QString&, const QString& rest) {
    const QString type = rest.toLower();
    // Qt compares a null and an empty string as equal, so an empty type straight after a connect
    // is no change.
    const bool differed = type != (t._cameraFileType.isNull() ? QString() : t._cameraFileType);
    t._cameraFileType = type;
    if (differed) {
      t.log(QStringLiteral("[Orvanta][CAMERA] the camera is shooting: %1").arg(type));
      // Stays empty for a type not listed below. Such a type is still logged, but it leaves the
      // status line alone and does not use up `_cardNoticeStands`, because the test further down
      // stops before the exchange.
      QString shown;
      if (type == QLatin1String("raw")) shown = QStringLiteral("RAW");
      if (type == QLatin1String("jpeg")) shown = QStringLiteral("JPEG");
      if (type == QLatin1String("both")) shown = QStringLiteral("RAW + JPEG");
      // The type follows every connect; it must not wipe what the connect
      // had to say about photos left on the card.
      if (!shown.isEmpty() && t._cameraConnected && !std::exchange(t._cardNoticeStands, false))
        t.status(QStringLiteral("Camera is shooting %1.").arg(shown), "good");
    }
    t._hooks.updateControls();
  }

  static void saveDest(OrvantaTether& t, const QString&, const QString& rest) {
    t.log(QStringLiteral("[Orvanta][CAMERA] the camera confirmed save destination: %1").arg(rest));
  }

  // The worker takes commands from here on. A connect that was waiting for it goes first and
  // returns early, so no PRELOAD is sent ahead of or behind that connect.
  static void ready(OrvantaTether& t, const QString&, const QString&) {
    t._workerReady = true;
    t.watchWorkerAnswers();
    if (t._pendingConnect) {
      // Lowered before the command is sent, so a further READY does not send the same connect
      // again.
      t._pendingConnect = false;
      t.sendConnectCommand();
      t._hooks.updateControls();
      return;
    }
    if (t._preloadAfterReady) {
      // The preload is asked for once per request; a later READY finds the flag down.
      t._preloadAfterReady = false;
      t.sendWorkerLine(QStringLiteral("PRELOAD"));
    }
    t._hooks.updateControls();
  }

  // Clears the open question that the answer watch measures from. While `_primeSentAt` is empty
  // there is nothing for sessionOpenEnded to restart either.
  static void primeDone(OrvantaTether& t, const QString&, const QString&) { t._primeSentAt.reset(); }

  // Only logs. A failed preload changes no state here.
  static void preloaded(OrvantaTether& t, const QString& line, const QString&) {
    t.log(QStringLiteral("[Orvanta][SWAP] SDK preload: %1")
              .arg(line.endsWith(QLatin1String("FAILED")) ? QStringLiteral("FAILED (CONNECT will retry the load)")
                                                          : QStringLiteral("done")));
  }

  // While connected the text goes straight to the status line. Before that it becomes the connect
  // detail, which refreshCameraStatus is then asked to show.
  static void progress(OrvantaTether& t, const QString&, const QString& rest) {
    const QString f = orvanta_friendly_status_for_worker(rest);
    if (t._cameraConnected) {
      t.status(f, "busy");
      return;
    }
    // After "camera not detected" the progress texts of further tries are dropped, so they do not
    // replace the "Looking for camera..." message. Opening a session means a camera was found, and
    // that lifts the block.
    if (rest.toLower().contains(QLatin1String("opening camera session")))
      t._cameraNotDetected = false;
    else if (t._cameraNotDetected)
      return;
    t._cameraConnectDetail = f;
    t._hooks.refreshCameraStatus();
  }

  // The connect sequence's diagnostics go to the field log as they stand.
  static void swapLog(OrvantaTether& t, const QString& line, const QString&) {
    t.log(QStringLiteral("[Orvanta][SWAP] %1").arg(line));
  }
  // The drain's count of frames it left on the card because the card holds
  // them: the operator hears of them once per connect, at "CONNECTED|".
  static void replay(OrvantaTether& t, const QString& line, const QString& rest) {
    swapLog(t, line, rest);
    const QString n = after(line, QLatin1String("|on_card="));
    // A record without the field sets the count to 0 instead of keeping an earlier one.
    // "REPLAY|...|on_card=3" gives 3.
    t._photosLeftOnCard = n.isNull() ? 0 : leadingInteger(n);
  }
  // The card's listing, one file per record ("CARD_FILE|name|size=N|time=T"),
  // then its end ("CARD_FILES|n=N"), which asks filing which frames on it
  // never arrived.
  static void cardFile(OrvantaTether& t, const QString& line, const QString&) {
    // The line is split before the name is unescaped, so a character that unescaping brings back
    // cannot be taken for a field's bar.
    const QStringList fields = line.split(u'|');
    if (fields.size() < 2 || fields[1].isEmpty()) return;
    OrvantaCardFile f;
    f.name = orvanta_proto_unescape(fields[1]);
    // The fields after the name are found by their prefix, so their order does not matter and
    // unknown ones are passed over. A missing size or time stays 0.
    for (qsizetype i = 2; i < fields.size(); ++i) {
      if (fields[i].startsWith(QLatin1String("size="))) f.size = static_cast<quint64>(leadingInteger(fields[i].mid(5)));
      if (fields[i].startsWith(QLatin1String("time="))) f.time = static_cast<quint32>(leadingInteger(fields[i].mid(5)));
    }
    // Bounds the memory a listing can take. Files past the 200000th are dropped without a word,
    // and filing then judges a shortened list.
    if (t._cardListing.size() < 200000) t._cardListing.push_back(std::move(f));
  }
  static void cardFiles(OrvantaTether& t, const QString&, const QString&) {
    // Filing has to know what the drain left on the card before it judges the listing, so the
    // frames still queued are handed over now and not at the next pass of the main loop.
    t.noteFramesLeftOnCard();
    // The verdict is only stored. tellFramesOnTheCard reads it at "CONNECTED|", and an empty list
    // is a verdict too: it differs from having had no listing.
    t._cardOnlyFrames = t._hooks.cardFilesListed(t._cardListing);
    t._cardListing.clear();
  }
  // The frames among the camera's file names: the RAW and the JPEG of one
  // shot share the name before the extension.
  static long long frameCount(const QStringList& fileNames) {
    // IMG_1.CR3, IMG_1.JPG and IMG_2.JPG give two stems, so two frames.
    QSet<QString> stems;
    for (const QString& name : fileNames) {
      const qsizetype dot = name.lastIndexOf(u'.');
      // A name without a dot, or whose only dot is its first character, is kept whole; cutting it
      // there would leave an empty stem shared by all such names.
      stems.insert(dot > 0 ? name.left(dot) : name);
    }
    return stems.size();
  }
  // Once per connect, in the notice's own words: the count is of frames, the
  // field log names every file.
  static void tellFramesOnTheCard(OrvantaTether& t) {
    // Starts from the drain's bare count, which is replaced as soon as names are known. The
    // sources in order of preference are the listing's verdict, the names the drain gave, then
    // this number.
    long long n = t._photosLeftOnCard;
    QString names;
    // The listing's verdict (filing counts what the drain left on the card
    // in it, also on a card it never saw); without a listing, what the drain
    // named as left there.
    std::optional<QStringList> told = t._cardOnlyFrames;
    if (!told && !t._framesLeftOnCard.isEmpty()) {
      // The drain may have named a file more than once, from a connect cut short as well. The set
      // drops repeats while the list keeps the order in which they first came.
      told = QStringList();
      QSet<QString> named;
      for (const QString& name : t._framesLeftOnCard)
        if (!named.contains(name)) {
          named.insert(name);
          told->push_back(name);
        }
    }
    if (told) {
      // An empty verdict sets the count to 0 even when the drain reported frames left behind, and
      // the plain "Camera connected." is shown.
      n = frameCount(*told);
      constexpr qsizetype kNamed = 200;
      // Keeps the log line to a bounded length: 250 names give the first 200 and "and 50 more".
      // The count in front is still taken from all the names, with RAW and JPEG pairs as one.
      names = QStringList(told->mid(0, kNamed)).join(QStringLiteral(", "));
      if (told->size() > kNamed) names += QStringLiteral(" and %1 more").arg(told->size() - kNamed);
    }
    const QString plural = n == 1 ? QString() : QStringLiteral("s");
    if (n > 0 && told) {
      t.log(QStringLiteral("[Orvanta][CAMERA] %1 photo%2 stayed on the camera's card and never reached this station "
                           "(%3): Import Folders… brings them in from the card")
                .arg(n)
                .arg(plural, names));
      // Called only when the names were logged. The branch below knows just a number, so filing is
      // not told that these frames were announced to the operator.
      t._hooks.cardFramesTold();
    } else if (n > 0)
      t.log(QStringLiteral("[Orvanta][CAMERA] %1 photo%2 stayed on the camera's card: the card holds them, so the "
                           "connect did not download them")
                .arg(n)
                .arg(plural));
    // Read by fileType, whose record follows the connect and would otherwise overwrite the notice.
    t._cardNoticeStands = n > 0;
    // The count first: a narrow status card still shows it.
    if (n > 0 && told)
      t.status(QStringLiteral("%1 photo%2 stayed on the camera's card: Import Folders… brings them in from the card.")
                   .arg(n)
                   .arg(plural),
               "warn");
    else if (n > 0)
      t.status(QStringLiteral("Camera connected. %1 photo%2 from before stayed on the camera's card.").arg(n).arg(plural),
               "warn");
    else
      t.status(QStringLiteral("Camera connected."), "good");
    // All three sources are emptied together, so the next connect does not tell the same frames
    // again.
    t._photosLeftOnCard = 0;
    t._cardOnlyFrames.reset();
    t._framesLeftOnCard.clear();
  }
  // A replayed request the drain dismissed because the card holds the frame
  // ("LEFT_ON_CARD|name|size=N|time=T"). Filing keeps it to be told, so a
  // station killed before the notice tells it when started again.
  static void leftOnCard(OrvantaTether& t, const QString& line, const QString&) {
    // The limit counts the names waiting for the notice. Past it the record is ignored altogether
    // and the frame is not handed to filing either.
    const QStringList fields = line.split(u'|');
    if (fields.size() < 2 || fields[1].isEmpty() || t._framesLeftOnCard.size() >= 200000) return;
    OrvantaCardFile f;
    f.name = orvanta_proto_unescape(fields[1]);
    for (qsizetype i = 2; i < fields.size(); ++i) {
      if (fields[i].startsWith(QLatin1String("size="))) f.size = static_cast<quint64>(leadingInteger(fields[i].mid(5)));
      if (fields[i].startsWith(QLatin1String("time="))) f.time = static_cast<quint32>(leadingInteger(fields[i].mid(5)));
    }
    // Kept twice: the name for the notice at "CONNECTED|", and the whole record in the queue below
    // for filing.
    t._framesLeftOnCard.push_back(f.name);
    // Tested before the push: an empty queue means no hand-over is pending yet. A burst of records
    // in one pass of the main loop therefore schedules one call, which takes them together.
    if (t._framesLeftOnCardToNote.empty())
      orvanta::mainAfter(0, t.guarded([&t] { t.noteFramesLeftOnCard(); }));
    t._framesLeftOnCardToNote.push_back(std::move(f));
  }
  // Keeps how long the session open took, for the slow-open hint in `connected`; the record has to
  // come before "CONNECTED|" to count. Without an open= field the value is 0 and no hint follows.
  static void connectTiming(OrvantaTether& t, const QString& line, const QString& rest) {
    swapLog(t, line, rest);
    const QString open = after(line, QLatin1String("open="));
    t._lastOpenSeconds = open.isNull() ? 0 : leadingNumber(open);
  }
  // From here until the try ends, the open watchdog judges the worker. `_sessionOpening` records
  // that, so sessionOpenEnded knows it has a clock to restart.
  static void connectOpening(OrvantaTether& t, const QString& line, const QString& rest) {
    swapLog(t, line, rest);
    t._sessionOpening = true;
    t._hooks.armOpenWatchdog();
  }
  // A connect try is over, whether it worked or not, so both the session-open state and the open
  // watchdog end here.
  static void connectAttempt(OrvantaTether& t, const QString& line, const QString& rest) {
    swapLog(t, line, rest);
    sessionOpenEnded(t);
    t._hooks.disarmOpenWatchdog();
  }
  // The open blocked the worker; its answer is waited for from now on.
  static void sessionOpenEnded(OrvantaTether& t) {
    // The exchange makes a second call do nothing. A try's end and the "CONNECTED|" after it both
    // come here, and only the first may restart the clock.
    if (!std::exchange(t._sessionOpening, false)) return;
    if (!t._primeSentAt) return;
    // The time spent in the open is not held against the worker. With a PRIME sent at 100 s and an
    // open that ended at 145 s, the question counts as asked at 145 s and the deadline becomes 165
    // s.
    t._primeSentAt = t.mediaNow();
    t.judgeWorkerAnswerAt(*t._primeSentAt + kWorkerAnswerSeconds);
  }
  // Does all that the end of a try does, logging included, and also closes the card-read question,
  // which has no purpose once the connect has failed.
  static void connectFailed(OrvantaTether& t, const QString& line, const QString& rest) {
    connectAttempt(t, line, rest);
    if (t._readGuardUp) {
      // Lowered before the modal sheet is ended, so whatever runs as the sheet closes already sees
      // no open question.
      t._readGuardUp = false;
      t._hooks.stopModal(-1000);
    }
  }
  static void openWatch(OrvantaTether& t, const QString& line, const QString& rest) {
    swapLog(t, line, rest);
    t._hooks.noteDaemonCpuFromOpenWatch(line);
  }

  // Completes a connect. Counts from the drain are settled first, then the connection flags are
  // set, and the status line and controls come last because they report those flags.
  static void connected(OrvantaTether& t, const QString&, const QString&) {
    t.log(QStringLiteral("[Orvanta][SWAP] CONNECTED"));
    t.noteFramesLeftOnCard();
    sessionOpenEnded(t);
    // What the drain dismissed stays on the card; what it could not save (a
    // target that takes nothing) the camera still holds.
    t._photosAnnouncedNotArrived = std::max<int64_t>(0, t._photosAnnouncedNotArrived - t._photosLeftOnCard);
    // Cleared no earlier than this, because captureEvent passes the flag on for every frame
    // announced during the connect's replay. With 5 frames announced and 2 left on the card, 3
    // remain counted as held by the camera at this point.
    t._rescueHeldAtConnect = false;
    // Forgets the type from the last connection, so the next "FILE_TYPE|" is logged as new.
    t._cameraFileType = QString();
    t._hooks.disarmOpenWatchdog();
    if (t._readGuardUp) {
      t._readGuardUp = false;
      t._hooks.stopModal(-1000);
    }
    // The probe belongs to the connect try, so it is finished and released once the session
    // stands.
    if (t._iccProbe) {
      t._iccProbe->finish();
      t._iccProbe.reset();
    }
    // The hint needs an open of at least 20 s; 19.9 s shows nothing. Its advice depends on the
    // save mode: in "disk" mode changing the destination would bring nothing, so a formatted card
    // is suggested instead.
    if (t._lastOpenSeconds >= 20) {
      const QString mode = t._hooks.selectedSaveModeLower();
      const double secs = t._lastOpenSeconds;
      const QString text =
          mode != QLatin1String("disk")
              ? orvantaLinuxWords(QString::asprintf(
                    "Connected after %.0fs — macOS was reading the card's new photos. Settings ▸ "
                    "Destination ▸ Disk (with the Backup folder as your second copy) avoids this wait.",
                    secs))
              : orvantaLinuxWords(QString::asprintf(
                    "Connected after %.0fs — macOS was reading the card's photos. A freshly formatted card makes "
                    "this instant.",
                    secs));
      // tellFramesOnTheCard writes the status line later in this same call and would replace the
      // hint at once. The delay lets that notice stand for a moment before the hint takes its
      // place.
      orvanta::mainAfter(1.5, t.guarded([&t, text] { t.status(text, "neutral"); }));
      t.log(QString::asprintf("[Orvanta][SWAP] slow-open hint shown: open=%.0fs mode=%s", secs,
                              mode.toUtf8().constData()));
    }
    t._connectCommandInFlight = false;
    t._workerHadSession = true;
    // Until this is set, announced frames are passed on as part of the connect's replay. After it
    // they count as new captures.
    t._cameraConnected = true;
    t._cameraError = QString();
    t._cameraConnectDetail = QString();
    t._cameraNotDetected = false;
    t._autoInitiatedConnect = false;
    t._pendingConnect = false;
    t._manualDisconnect = false;
    t._autoReconnectScheduled = false;
    t._disconnectWarningShown = false;
    // A new session does not watch yet; the flag goes up when the worker reports
    // "PUMP_ACTIVE_READY|".
    t._watching = false;
    t._notWatchingCaptureWarningShown = false;
    t._missingRowCaptureWarningShown = false;
    t._hooks.selectSavedOrFirstCSVRow();
    t.updateAutoWatch();
    // Has to stay below the subtraction from `_photosAnnouncedNotArrived` above, because it sets
    // `_photosLeftOnCard` back to 0.
    tellFramesOnTheCard(t);
    t._hooks.refreshCameraStatus();
    t._hooks.updateControls();
  }

  // Photos still waited for will not arrive over this session, so that wait is dropped in both
  // cases. After that it matters whether the operator wanted the disconnect.
  static void disconnected(OrvantaTether& t, const QString&, const QString&) {
    t._hooks.resetPhotosOwed();
    // A disconnect counts as wanted when it was asked for by hand or when no connection is
    // requested at all. Only otherwise does the reconnect path run.
    if (t._manualDisconnect || !t._connectRequested) {
      t._cameraConnected = false;
      t._cameraConnectDetail = QString();
      t.updateAutoWatch();
      t.status(QStringLiteral("Camera disconnected."), "neutral");
    } else {
      t.handleUnexpectedDisconnect(QStringLiteral("Camera disconnected. Retrying automatically..."));
    }
  }

  // `_watching` follows the worker's own reports, not the moment the station asked. In between,
  // frames may still be left with the camera, which leftWithCamera deals with.
  static void pumpActive(OrvantaTether& t, const QString&, const QString&) {
    t._watching = true;
    t._hooks.refreshReadyStatusIfIdle();
    t._hooks.updateControls();
  }
  static void pumpIdle(OrvantaTether& t, const QString&, const QString&) {
    t._watching = false;
    t._hooks.refreshReadyStatusIfIdle();
    t._hooks.updateControls();
  }

  // Ignored while disconnecting or when no connection is wanted. The alert appears once until
  // `_cardWarningShownThisConnect` is lowered, while the status line is written for each such
  // record.
  static void cardMissing(OrvantaTether& t, const QString&, const QString&) {
    if (t._manualDisconnect || !t._connectRequested) return;
    if (!t._cardWarningShownThisConnect) {
      t._cardWarningShownThisConnect = true;
      t._hooks.showAlert(QStringLiteral("Memory Card Required"),
                         QStringLiteral("The camera does not appear to have a memory card inserted.\n\nPlease insert "
                                        "a card when using Card or Both save mode."));
    }
    t.status(QStringLiteral("No camera memory card detected."), "error");
  }

  // The value of a "key=" field of the record; null when it has none.
  static QString field(const QString& line, QLatin1String key) {
    // Unlike `after`, this matches the key only at the start of a field and returns that field
    // alone. The search begins at 1 to pass over the record's name.
    const QStringList fields = line.split(u'|');
    for (qsizetype i = 1; i < fields.size(); ++i)
      if (fields[i].startsWith(key)) return fields[i].mid(key.size());
    return {};
  }
  static void captureEvent(OrvantaTether& t, const QString& line, const QString&) {
    QString id = field(line, QLatin1String("id="));
    if (id.isNull()) id = QStringLiteral("?");
    t.log(QStringLiteral("[Orvanta][CAMERA] photo announced #%1").arg(id));
    // Who a frame that comes in late is for: what the station knew when the
    // camera announced it.
    const QString size = field(line, QLatin1String("size="));
    // The station's state is passed as it is now, because it may have changed by the time the
    // photo arrives. A missing or negative size becomes 0, so the cast cannot turn it into a huge
    // number.
    t._hooks.photoAnnounced(orvanta_proto_unescape(field(line, QLatin1String("name="))),
                            static_cast<quint64>(std::max<long long>(0, size.isNull() ? 0 : leadingInteger(size))),
                            !t._cameraConnected, t._rescueHeldAtConnect, t._watching);
    // Counts what the camera still owes. It goes down when a photo arrives, when a frame is left
    // with the camera for good, and at "CONNECTED|" by what stayed on the card.
    ++t._photosAnnouncedNotArrived;
    // The arrival watch starts only for live captures under watching; a frame from the replay or
    // outside watching is not timed.
    if (t._watching && t._cameraConnected) t._hooks.notePhotoAnnouncedAt(t.mediaNow());
    t._hooks.warnIfPhysicalCaptureIsNotReady();
  }

  // The worker left a frame with the camera although watching was asked for:
  // it was announced before the worker had read "PUMP_ACTIVE" (right after a
  // connect). The camera keeps it; it is asked for, as at a connect.
  static void leftWithCamera(OrvantaTether& t, const QString& line, const QString&) {
    // Frames left behind while not watching are expected and need nothing done. The text is tested
    // as well, since the record is also acted on only when it says the frame stayed with the
    // camera.
    if (!t._watching || !t._cameraConnected || !line.contains(QLatin1String("left with the camera"))) return;
    t.log(QStringLiteral("[Orvanta][CAMERA] a photo announced before watching had begun stayed with the camera"));
    const uint64_t g = t._workerGeneration;
    // A burst's other frames come first; then the camera is asked once.
    orvanta::mainAfter(1.0, t.guarded([&t, g] {
      // Both are checked again because a second has passed: another worker may have taken over or
      // watching may have stopped, and then the session must not be started again.
      if (g == t._workerGeneration && t._watching) t.collectHeldPhotos();
    }));
  }

  // A download under way, how far it got ("DOWNLOADING|name|bytes=N|size=N"):
  // the worker's main thread is in the transfer and answers nothing else, so
  // this is its answer.
  static void downloading(OrvantaTether& t, const QString& line, const QString&) {
    // Keeps the frame in transfer and the time of its last progress, which serve the answer watch
    // and the count of stalls per frame.
    const QStringList fields = line.split(u'|');
    if (fields.size() < 2 || fields[1].isEmpty()) return;
    CameraFrame frame{orvanta_proto_unescape(fields[1]), 0};
    long long bytes = 0;
    for (qsizetype i = 2; i < fields.size(); ++i) {
      if (fields[i].startsWith(QLatin1String("size="))) frame.size = static_cast<quint64>(leadingInteger(fields[i].mid(5)));
      if (fields[i].startsWith(QLatin1String("bytes="))) bytes = leadingInteger(fields[i].mid(6));
    }
    // One log line per download: "bytes=0" or a new name writes it, while later progress on the
    // same frame only renews the time.
    if (bytes == 0 || !t._frameInDownload || t._frameInDownload->name != frame.name)
      t.log(QStringLiteral("[Orvanta][CAMERA] downloading %1 (%2 bytes)").arg(frame.name).arg(frame.size));
    t._frameInDownload = std::move(frame);
    t._downloadProgressAt = t.mediaNow();
  }
  // The end of a download, whatever became of it.
  static void downloadEnded(OrvantaTether& t) {
    // The last photos of an ended worker say nothing about the download the current worker has
    // under way, so they must not clear it.
    if (!t._handlingEndedWorkerLine) t._frameInDownload.reset();
  }
  // A frame the station gave up on, offered again: the worker left it with
  // the camera (on its card too when "on_card=1").
  static void leftWithCameraForGood(OrvantaTether& t, const QString& line, const QString&) {
    const QStringList fields = line.split(u'|');
    const QString name = fields.size() > 1 ? orvanta_proto_unescape(fields[1]) : QString();
    const bool onCard = line.contains(QLatin1String("|on_card=1"));
    // The station has given this frame up, so it no longer counts as one to be asked for at a
    // connect. The test keeps the count from going below 0.
    if (t._photosAnnouncedNotArrived > 0) --t._photosAnnouncedNotArrived;
    // During a connect the status line set below is soon replaced by the connect's own notice, so
    // the name is added to that notice. Once connected there is no such notice to come.
    if (onCard && !t._cameraConnected && !name.isEmpty()) t._framesLeftOnCard.push_back(name);
    t.log(QStringLiteral("[Orvanta][CAMERA] %1 was left with the camera%2: its transfer stalled twice")
              .arg(name, onCard ? QStringLiteral(" (its card holds it)") : QString()));
    t.status(onCard ? QStringLiteral("%1 could not be brought in: it stays on the camera's card. Import Folders… "
                                     "brings it in from the card.")
                          .arg(name)
                    : QStringLiteral("%1 could not be brought in: the camera stopped sending it. It stays on the "
                                     "camera.")
                          .arg(name),
             "error");
  }

  static void transferStall(OrvantaTether& t, const QString&, const QString& rest) {
    t.log(QStringLiteral("[Orvanta][CAMERA] transfer slow: %1").arg(rest));
  }

  // Shared by several camera records. The whole line is logged, because its name is what tells
  // them apart.
  static void cameraLog(OrvantaTether& t, const QString& line, const QString&) {
    t.log(QStringLiteral("[Orvanta][CAMERA] %1").arg(line));
  }

  // A last field of "1" means that photos go to the computer alone because the camera has no card.
  static void cardHostOnly(OrvantaTether& t, const QString& line, const QString&) {
    const bool m = line.endsWith(QLatin1String("|1"));
    // The worker may repeat the record; without this test each repeat would log again and
    // overwrite the status line.
    if (m == t._cameraNoCardMacOnly) return;
    t._cameraNoCardMacOnly = m;
    t.log(QStringLiteral("[Orvanta][CAMERA] %1")
              .arg(m ? QStringLiteral(
                           "no card in the camera: saving to this Mac only (Both comes back when a card goes in)")
                     : QStringLiteral("card in the camera: saving to the card and this Mac again")));
    // Before the connection stands the change is only logged, so the connect's progress texts stay
    // in view.
    if (t._cameraConnected)
      t.status(m ? orvantaLinuxWords(QStringLiteral("No card in the camera: photos save to this Mac only."))
                 : orvantaLinuxWords(QStringLiteral("Card found: photos save to the card and this Mac.")),
               "good");
    t._hooks.refreshCameraStatus();
  }

  static void cardChanged(OrvantaTether& t, const QString& line, const QString&) {
    t._cameraHasCard = line.contains(QLatin1String("present=1"));
    t.log(QStringLiteral("[Orvanta][CAMERA] memory card %1 while connected")
              .arg(t._cameraHasCard ? QStringLiteral("put in") : QStringLiteral("taken out")));
  }

  // A record that reports the hold as over and carries no count brings the number back to 0.
  static void held(OrvantaTether& t, const QString& line, const QString& rest) {
    const bool cleared = line.contains(QLatin1String("cleared=1"));
    t.log(QStringLiteral("[Orvanta][CAMERA] %1")
              .arg(cleared ? QStringLiteral("the camera is sending photos again (it had been holding some)")
                           : QStringLiteral("CAMERA HOLDING PHOTOS: %1").arg(rest)));
    const QString n = after(line, QLatin1String("n="));
    const long long count = n.isNull() ? 0 : leadingInteger(n);
    // Frames the camera keeps while nobody is watching are not shown as held, so the count is 0
    // unless the station is both connected and watching.
    t._cameraHoldingPhotos = (t._cameraConnected && t._watching) ? count : 0;
    t._hooks.refreshCameraStatus();
  }

  // Opens the card part of a connect and clears what the last one left, including a listing that
  // was cut off halfway. `_framesLeftOnCard` is not touched, since names from a connect cut short
  // are still to be told.
  static void card(OrvantaTether& t, const QString& line, const QString&) {
    t._cameraHoldingPhotos = 0;
    t._cameraNoCardMacOnly = false;
    // Only an explicit "present=0" at the end means no card; any other form counts as a card being
    // there.
    t._cameraHasCard = !line.endsWith(QLatin1String("present=0"));
    // A connect asked for to take in what the camera held goes on counting
    // what the recovered folder got.
    if (!t._rescueHeldAtConnect) t._recoveredThisConnect = 0;
    t._cardListing.clear();
    t._cardOnlyFrames.reset();
    t.log(QStringLiteral("[Orvanta][CAMERA] memory card in the camera: %1")
              .arg(t._cameraHasCard ? QStringLiteral("yes") : QStringLiteral("NO (this Mac is the only copy)")));
  }

  // A photo of the current worker arrived: the camera holds one less.
  static void arrived(OrvantaTether& t) {
    // The count covers the current connection, so a late photo from an ended worker does not lower
    // it. The test against 0 covers an arrival that was not counted before.
    if (!t._handlingEndedWorkerLine && t._photosAnnouncedNotArrived > 0) --t._photosAnnouncedNotArrived;
  }
  // The counts and the arrival watch are brought up to date before the path is handed to filing,
  // so code called from there sees this photo as arrived. `recovered` differs only in the flag it
  // passes.
  static void downloaded(OrvantaTether& t, const QString&, const QString& rest) {
    arrived(t);
    downloadEnded(t);
    t._hooks.notePhotoSettledAt(t.mediaNow());
    t._hooks.handleDownloadedPath(orvanta_proto_unescape(rest), false);
  }
  static void recovered(OrvantaTether& t, const QString&, const QString& rest) {
    arrived(t);
    downloadEnded(t);
    t._hooks.notePhotoSettledAt(t.mediaNow());
    t._hooks.handleDownloadedPath(orvanta_proto_unescape(rest), true);
  }

  // The transfer succeeded and only the filing failed, so the photo counts as arrived and the
  // camera is not asked for it again. The path is not handed to filing.
  static void recoveryRequired(OrvantaTether& t, const QString& line, const QString&) {
    arrived(t);
    downloadEnded(t);
    const QStringList fields = line.split(u'|');
    const QString path = fields.size() > 1 ? orvanta_proto_unescape(fields[1]) : QStringLiteral("");
    // The narrow status line gets only the file's name: "/a/b/IMG_1.CR3" is shown as "IMG_1.CR3".
    // The alert gives the full path.
    const qsizetype slash = path.lastIndexOf(u'/');
    t.status(QStringLiteral("Photo saved but not filed — kept at %1").arg(slash < 0 ? path : path.mid(slash + 1)),
             "error");
    if (!t._recoveryAlertShown) {
      t._recoveryAlertShown = true;
      t._hooks.showAlert(
          QStringLiteral("Photo Needs Recovery"),
          orvantaLinuxWords(
              QStringLiteral(
                  "A photo finished transferring from the camera but could not be filed into your folder.\n\n"
                  "It is safe on this Mac at:\n%1\n\nCheck free disk space and folder permissions, then move "
                  "it in by hand. Further photos in this state go to the same place; this alert shows once "
                  "per session."))
              .arg(path));
    }
  }

  // Sorts the worker's error by words in its text, and the first match wins: storage, then camera
  // busy, then camera not detected, then anything else as it stands.
  static void error(OrvantaTether& t, const QString&, const QString& rest) {
    t._connectCommandInFlight = false;
    downloadEnded(t);
    // A failed photo ends the wait for it as an arrival would; otherwise the arrival watch would
    // go on waiting for it.
    if (t._hooks.photosOwed()) t._hooks.notePhotoSettledAt(t.mediaNow());
    const QString l = rest.toLower();
    const bool retryWanted = t._connectRequested && !t._manualDisconnect;
    QString shown;
    if (l.contains(QLatin1String("download failed")) || l.contains(QLatin1String("createfilestream")) ||
        l.contains(QLatin1String("storage")) || l.contains(QLatin1String("disk"))) {
      // A target that cannot take the photo (read-only, gone, offline) is
      // said as such: capture pauses with the target problem's own words.
      if (const int state = t._hooks.measureTargetFolderState(); state >= 2 && state <= 4) {
        t._hooks.handleTargetUnavailable(state);
        t._hooks.updateControls();
        return;
      }
      const std::optional<qint64> freeBytes = t._hooks.targetFreeBytes();
      // The limit is one byte under 250 MiB (262,144,000 bytes), so exactly 250 MiB free still
      // passes. Space that cannot be read does not count as low and leads to the general alert
      // instead.
      if (freeBytes && *freeBytes <= 262'143'999) {
        t._hooks.handleTargetUnavailable(5);
      } else if (!t._storageWriteWarningShown) {
        t._storageWriteWarningShown = true;
        t._hooks.showAlert(QStringLiteral("Storage Write Failed"),
                           QStringLiteral("The camera or laptop could not write the photo. Check laptop free space "
                                          "and the camera memory card. Disk mode only needs laptop space; Card mode "
                                          "needs card space; Both mode may fail if either destination cannot "
                                          "complete on some camera bodies."));
      }
      shown = QStringLiteral("Storage write failed. Check laptop free space and camera memory card space.");
    } else if (l.contains(QLatin1String("camera busy")) || l.contains(QLatin1String("0x000000c0"))) {
      // Schedules the retry even while a session stands, which the general retry at the end does
      // not do.
      if (retryWanted) t.scheduleAutoReconnect();
      shown = QStringLiteral("Camera busy — close EOS Utility / Photos / Image Capture, or replug the camera. Retrying…");
    } else if (l.contains(QLatin1String("camera not detected"))) {
      if (retryWanted) t.scheduleAutoReconnect();
      // A camera that is not there yet is a state of waiting, not an error. The stored error is
      // cleared, the line is shown as busy, and the early return skips the error display below.
      t._cameraError = QString();
      // Makes `progress` drop its texts until a session is being opened.
      t._cameraNotDetected = true;
      t._cameraConnectDetail = QString();
      t._hooks.refreshCameraStatus();
      t.status(QStringLiteral("Looking for camera... (plug in and power on your camera)"), "busy");
      t._hooks.updateControls();
      return;
    } else {
      shown = rest;
    }
    t._cameraError = shown;
    t._cameraConnectDetail = QString();
    t.status(shown, "error");
    // An error during a standing session does not start a reconnect here; only a connect that has
    // not succeeded is tried again.
    if (t._connectRequested && !t._manualDisconnect && !t._cameraConnected) t.scheduleAutoReconnect();
    t._hooks.updateControls();
  }

  // Keyed by the record's name with its bar ("CARD|"), by name and first
  // field ("WARN|CARD_MISSING|"), or by the whole line (no closing bar).
  // A record with no row is ignored.
  static const QHash<QString, Handler>& table() {
    // Built at the first call and shared from then on. "WARN|" has no row of its own, so a warning
    // other than the ones listed here is ignored.
    static const QHash<QString, Handler> rows = {
        {QStringLiteral("LOG|"), ignore},
        {QStringLiteral("CPP_WORKER|"), ignore},
        {QStringLiteral("FILE_TYPE|"), fileType},
        {QStringLiteral("SAVE_DEST|"), saveDest},
        {QStringLiteral("READY|OK"), ready},
        {QStringLiteral("PRELOADED|"), preloaded},
        {QStringLiteral("PRIME_DONE|"), primeDone},
        {QStringLiteral("STATUS|"), progress},
        {QStringLiteral("REPLAY|"), replay},
        {QStringLiteral("CONNECT_TIMING|"), connectTiming},
        {QStringLiteral("CONNECT_ATTEMPT|"), connectAttempt},
        {QStringLiteral("CONNECT_FAILED|"), connectFailed},
        {QStringLiteral("CONNECT_OPENING|"), connectOpening},
        {QStringLiteral("OPEN_WATCH|"), openWatch},
        {QStringLiteral("CONNECT_DAEMONS|"), swapLog},
        {QStringLiteral("CONNECT_DISCOVERY|"), swapLog},
        {QStringLiteral("CONNECT_SDK|"), swapLog},
        {QStringLiteral("CONNECTED|"), connected},
        {QStringLiteral("DISCONNECTED|"), disconnected},
        {QStringLiteral("PUMP_ACTIVE_READY|"), pumpActive},
        {QStringLiteral("PUMP_IDLE_READY|"), pumpIdle},
        {QStringLiteral("WARN|CARD_MISSING|"), cardMissing},
        {QStringLiteral("WARN|CAPTURE_IGNORED_NOT_WATCHING|"), leftWithCamera},
        {QStringLiteral("CAPTURE_EVENT|"), captureEvent},
        {QStringLiteral("TRANSFER_STALL|"), transferStall},
        {QStringLiteral("DOWNLOADING|"), downloading},
        {QStringLiteral("LEFT_WITH_CAMERA|"), leftWithCameraForGood},
        {QStringLiteral("LEFT_ON_CARD|"), leftOnCard},
        {QStringLiteral("CARD_SLOT|"), cameraLog},
        {QStringLiteral("CAMERA_EVENT|"), cameraLog},
        {QStringLiteral("CAMERA_PROP|"), cameraLog},
        {QStringLiteral("CAMERA_KEEPALIVE|"), cameraLog},
        {QStringLiteral("CAMERA_QUIET|"), cameraLog},
        {QStringLiteral("CARD_HOST_ONLY|"), cardHostOnly},
        {QStringLiteral("CARD_CHANGED|"), cardChanged},
        {QStringLiteral("HELD|"), held},
        {QStringLiteral("CARD|"), card},
        {QStringLiteral("CARD_FILE|"), cardFile},
        {QStringLiteral("CARD_FILES|"), cardFiles},
        {QStringLiteral("DOWNLOADED|"), downloaded},
        {QStringLiteral("RECOVERED|"), recovered},
        {QStringLiteral("RECOVERY_REQUIRED|"), recoveryRequired},
        {QStringLiteral("ERROR|"), error},
    };
    return rows;
  }

  // The most specific row wins: the whole line, then name and first field,
  // then the name. `keyLength` is how much of the line the row's key covers.
  static Handler find(const QString& line, qsizetype& keyLength) {
    const auto& rows = table();
    // Lets a record be matched by its value as well: "READY|OK" has a row, and any other READY
    // line finds none. The rest handed to the handler is then empty.
    if (auto it = rows.constFind(line); it != rows.constEnd()) {
      keyLength = line.size();
      return *it;
    }
    const qsizetype first = line.indexOf(u'|');
    // Without a bar only the whole line could have matched, so the search ends.
    if (first < 0) return nullptr;
    const qsizetype second = line.indexOf(u'|', first + 1);
    // "WARN|CARD_MISSING|x" is looked up as "WARN|CARD_MISSING|" first, with a key length of 18.
    // "CARD_FILES|n=4" has no second bar, so that step is skipped and "CARD_FILES|" matches with
    // length 11, leaving "n=4".
    for (const qsizetype bar : {second, first}) {
      if (bar < 0) continue;
      if (auto it = rows.constFind(line.left(bar + 1)); it != rows.constEnd()) {
        keyLength = bar + 1;
        return *it;
      }
    }
    return nullptr;
  }
};

// The other handlers would change the state of the current connection, which this worker no longer
// speaks for. An unknown record gives a null handler, which fails all three comparisons and is
// dropped too.
void OrvantaTether::handleEndedWorkerLine(const QString& line) {
  if (logWorkerLines()) syslog(LOG_NOTICE, "[W ended] %s", line.toUtf8().constData());
  qsizetype keyLength = 0;
  const Records::Handler handler = Records::find(line, keyLength);
  if (handler != Records::downloaded && handler != Records::recovered && handler != Records::recoveryRequired) return;
  log(QStringLiteral("[Orvanta][SWAP] a stopped worker reported a photo: %1").arg(line));
  // Tells `arrived` and `downloadEnded` to leave the current worker's count and download alone,
  // while the photo itself is still filed. It is up only during this one call, since the same
  // handlers serve the current worker.
  _handlingEndedWorkerLine = true;
  handler(*this, line, line.mid(keyLength));
  _handlingEndedWorkerLine = false;
}

// Runs the record's handler at once, so records take effect in the order in which they are passed
// in. One without a row changes nothing and shows up only when worker logging is on.
void OrvantaTether::handleWorkerLine(const QString& line) {
  if (logWorkerLines()) syslog(LOG_NOTICE, "[W] %s", line.toUtf8().constData());
  qsizetype keyLength = 0;
  if (const Records::Handler handler = Records::find(line, keyLength)) handler(*this, line, line.mid(keyLength));
}
