// The control verbs (one function each, found by name) and the inbox of
// command files they come from, claimed, run line by line and answered in
// done/; the control tool's run without a host.
#include <algorithm>
#include <sstream>
#include <string_view>
#include <unistd.h>

#include "platform/simcam/core_parts.h"

namespace orvanta::simcam {

// ---- control commands -----------------------------------------------------

// One function per control verb, called with the core's lock held; each
// returns the error text, empty on success.
struct Core::Verbs {
  using Handler = std::string (*)(Core& k, const Command& c, bool& deferred);

  // A missing word reads as empty text, which parseU64 turns into its fallback. The verbs get
  // their defaults this way and need no count check.
  static std::string word(const Command& c, size_t i) { return i < c.words.size() ? c.words[i] : std::string(); }

  static std::string attach(Core& k, const Command&, bool&) {
    // Attaching an attached camera is no error, but queues no second event and doesn't turn the
    // power back on.
    if (!k.st_.attached) {
      k.st_.attached = true;
      k.st_.powered = true;
      k.touchActivityLocked();
      k.enqueueLocked({EventKind::Added, 0, 0, 0, 0});
    }
    return {};
  }

  static std::string detach(Core& k, const Command&, bool&) {
    k.detachLocked();
    return {};
  }

  static std::string power(Core& k, const Command& c, bool&) {
    if (word(c, 0) == "off") {
      k.powerOffLocked("power off");
    } else if (word(c, 0) == "on") {
      // Unlike attach, turning the power on queues no Added event.
      k.st_.powered = true;
      k.touchActivityLocked();
    } else {
      return "power on|off";
    }
    return {};
  }

  // delay, busy and fail: an injection on an entry point.
  static std::string inject(Core& k, const Command& c, bool&) {
    const std::string& v = c.verb;
    Injection j;
    j.kind = v;
    j.entry = word(c, 0);
    // Only a missing entry name is refused; the name itself is not checked against a list here.
    if (j.entry.empty()) return "missing entry point";
    // A delay must state its seconds: stod throws on missing or unreadable text. The numbers of
    // the other two kinds fall back to defaults.
    if (v == "delay") {
      try {
        j.secs = std::stod(word(c, 1));
      } catch (...) {
        return "missing seconds";
      }
      j.n = static_cast<int>(parseU64(arg(c, "n"), 1));
      j.skip = static_cast<int>(parseU64(arg(c, "skip"), 0));
    } else if (v == "busy") {
      // The second word means different things: for busy it is the count and the code is an
      // argument, for fail it is the code and the count is an argument. So a second word of 3
      // gives n = 3 for busy, but code 3 with n = 1 for fail.
      j.n = static_cast<int>(parseU64(word(c, 1), 1));
      j.code = static_cast<uint32_t>(parseU64(arg(c, "code"), EDS_ERR_BUSY));
    } else {
      j.code = static_cast<uint32_t>(parseU64(word(c, 1), kErrInjected));
      j.n = static_cast<int>(parseU64(arg(c, "n"), 1));
      j.skip = static_cast<int>(parseU64(arg(c, "skip"), 0));
      j.with_ref = arg(c, "ref") == "1";
    }
    k.st_.injections.push_back(j);
    return {};
  }

  static std::string releaseDelays(Core& k, const Command&, bool&) {
    k.st_.injections.erase(std::remove_if(k.st_.injections.begin(), k.st_.injections.end(),
                                          [](const Injection& j) { return j.kind == "delay"; }),
                           k.st_.injections.end());
    // Erasing stops future delays; the changed generation is for those already running. A waiter
    // that compares it can tell this release from a chance wake-up.
    ++k.delay_generation_;
    k.delay_cv_.notify_all();
    return {};
  }

  static std::string listEmpty(Core& k, const Command& c, bool&) {
    k.st_.list_empty = static_cast<int>(parseU64(word(c, 0), 1));
    return {};
  }

  static std::string claim(Core& k, const Command& c, bool&) {
    // Every word other than "on", or none, lifts the claim.
    k.st_.claim = word(c, 0) == "on";
    return {};
  }

  static std::string event(Core& k, const Command& c, bool&) {
    const std::string kind = word(c, 0);
    // Numbers are read with base 0, so both 0x hex and decimal work; a missing or unreadable code
    // becomes 0.
    const uint32_t code = static_cast<uint32_t>(parseU64(word(c, 1), 0));
    if (kind == "object") {
      std::string with = arg(c, "with", "null");
      // An id of 0 stands for an event without an object. Item and volume events get a fresh
      // object that has no frame or card set here.
      uint64_t id = 0;
      if (with == "item" || with == "volume") {
        Object o;
        o.kind = with == "item" ? Kind::Item : Kind::Volume;
        o.queued = true;
        id = k.newObjectLocked(o);
      }
      k.enqueueLocked({EventKind::Object, code, id, 0, 0});
    } else if (kind == "property") {
      k.enqueueLocked({EventKind::Property, code, 0, 0, 0});
    } else if (kind == "state") {
      k.enqueueLocked({EventKind::State, code, 0, 0, 0});
    } else if (kind == "added") {
      k.enqueueLocked({EventKind::Added, 0, 0, 0, 0});
    } else {
      return "event object|property|state|added";
    }
    return {};
  }

  static std::string sync(Core&, const Command&, bool& deferred) {
    // Does no work itself. The flag makes processInboxLocked hold back the file's answer until the
    // queue and the timeline have run empty, or five seconds have passed.
    deferred = true;
    return {};
  }

  // The status file is rewritten after every command.
  static std::string status(Core&, const Command&, bool&) { return {}; }

  static std::string reset(Core& k, const Command&, bool&) {
    k.st_ = State::defaults();
    // The ids are copied first, because dropping a frame while walking frames_ could invalidate
    // the loop's iterator.
    std::vector<uint64_t> ids;
    for (auto& [id, f] : k.frames_) ids.push_back(id);
    for (auto id : ids) k.dropFrameLocked(id);
    std::error_code ec;
    // With an error_code a failed removal doesn't throw, and a folder that doesn't exist is no
    // error.
    fs::remove_all(k.dir_ + "/card1", ec);
    fs::remove_all(k.dir_ + "/card2", ec);
    k.timeline_.clear();
    // The injections went with the old state, so calls already waiting in a delay are woken as
    // well, as in release_delays.
    ++k.delay_generation_;
    k.delay_cv_.notify_all();
    k.trace("RESET");
    return {};
  }

  static std::string set(Core& k, const Command& c, bool&) {
    // A key is set by adding a line to the state's text and parsing it again, so this needs no
    // table of fields but counts on the last line for a key winning. Escaping keeps a value with a
    // line break from starting another key.
    State probe = k.st_;
    for (auto& [key, val] : c.args) {
      std::string text = probe.serialize() + key + "=" + escapeValue(val) + "\n";
      probe = State::parse(text);
    }
    k.st_ = probe;
    return {};
  }

  static std::string slots(Core& k, const Command& c, bool&) {
    int n = static_cast<int>(parseU64(word(c, 0), 1));
    if (n < 1 || n > 2) return "slots 1|2";
    k.st_.slots = n;
    return {};
  }

  static std::string card(Core& k, const Command& c, bool&) {
    // Slots are numbered from 1 in commands and from 0 in the state: slot=2 becomes index 1, and
    // slot=0 becomes -1 and is refused.
    int slot = static_cast<int>(parseU64(arg(c, "slot"), 1)) - 1;
    if (slot < 0 || slot >= static_cast<int>(k.st_.cards.size())) return "bad slot";
    Card& card = k.st_.cards[static_cast<size_t>(slot)];
    std::string what = word(c, 0);
    bool was = card.present;
    if (what == "none" || what == "remove") card.present = false;
    else if (what == "insert") card.present = true;
    else if (what == "full") card.free_mb = 0;
    // Arguments are applied after the word, so "full" with free_mb=5 ends with 5 free. They also
    // work without a word, leaving the card's presence alone.
    if (c.args.count("free_mb")) card.free_mb = parseU64(arg(c, "free_mb"), card.free_mb);
    if (c.args.count("cap_mb")) card.cap_mb = parseU64(arg(c, "cap_mb"), card.cap_mb);
    if (c.args.count("label")) card.label = arg(c, "label");
    if (k.session_open_) {
      auto volumeEvent = [&](uint32_t code) {
        Object o;
        o.kind = Kind::Volume;
        o.slot = slot;
        o.queued = true;
        k.enqueueLocked({EventKind::Object, code, k.newObjectLocked(o), 0, 0});
      };
      // Only a real change of presence counts as removed or added. Inserting a card that is
      // already there, or changing just its sizes, reports changed volume info.
      if (was && !card.present) volumeEvent(EDS_OBJECT_VOLUME_REMOVED);
      else if (!was && card.present) volumeEvent(EDS_OBJECT_VOLUME_ADDED);
      else volumeEvent(EDS_OBJECT_VOLUME_INFO_CHANGED);
      k.enqueueLocked({EventKind::Property, EDS_PROP_AVAILABLE_SHOTS, 0, 0, 0});
    }
    return {};
  }

  static std::string quality(Core& k, const Command& c, bool&) {
    // Unreadable text keeps the present quality. The value is not compared with quality_desc, as
    // it is when a host sets it.
    k.st_.quality = static_cast<uint32_t>(parseU64(word(c, 0), k.st_.quality));
    if (k.session_open_) k.enqueueLocked({EventKind::Property, EDS_PROP_IMAGE_QUALITY, 0, 0, 0});
    return {};
  }

  static std::string qualityDesc(Core& k, const Command& c, bool&) {
    k.st_.quality_desc.clear();
    std::stringstream ss(word(c, 0));
    std::string part;
    // Empty parts are dropped, so "1,,2" gives two entries, while an unreadable part becomes 0.
    // With no word the list stays empty and setPropertyData then accepts no quality.
    while (std::getline(ss, part, ','))
      if (!part.empty()) k.st_.quality_desc.push_back(static_cast<uint32_t>(parseU64(part, 0)));
    return {};
  }

  static std::string refuseQuality(Core& k, const Command& c, bool&) {
    // Without a code this stores 0, which ends the refusal.
    k.st_.refuse_quality = static_cast<uint32_t>(parseU64(arg(c, "code"), 0));
    return {};
  }

  static std::string shots(Core& k, const Command& c, bool&) {
    // A negative number survives the unsigned reader: stoull turns "-1" into the largest 64-bit
    // value, and the cast makes it -1 again.
    k.st_.shots_override = static_cast<int64_t>(parseU64(word(c, 0), 0));
    if (k.session_open_) k.enqueueLocked({EventKind::Property, EDS_PROP_AVAILABLE_SHOTS, 0, 0, 0});
    return {};
  }

  static std::string downloadFail(Core& k, const Command& c, bool&) {
    k.st_.dl_fail_at = parseU64(arg(c, "at"), 0);
    k.st_.dl_fail_code = static_cast<uint32_t>(parseU64(arg(c, "code"), kErrInjected));
    k.st_.dl_fail_n = static_cast<int>(parseU64(arg(c, "n"), 1));
    return {};
  }

  static std::string shoot(Core& k, const Command& c, bool&) {
    int count = static_cast<int>(parseU64(arg(c, "count"), 1));
    uint64_t gap = parseU64(arg(c, "gap_ms"), 0);
    ShotSources sources;  // the burst's source files, read once
    // The first shot is taken at once, so its error becomes the command's result and nothing of
    // the burst is scheduled. A count of 0 or 1 takes just this one.
    std::string first = k.shootLocked(c, &sources);
    if (!first.empty()) return first;
    uint64_t now = monotonicMs();
    // With a camera thread the rest of a burst is taken frame by frame, each
    // `gap_ms` after the last (at once with 0), as a body takes a burst.
    for (int i = 1; i < count; ++i) {
      // Offline there is no thread to work through the timeline, so all shots are taken here and
      // the gap is ignored.
      if (!k.initialised_) {
        std::string err = k.shootLocked(c, &sources);
        if (!err.empty()) return err;
        continue;
      }
      TimelineItem t;
      // Counted from one starting time, so delays don't add up: with now = 5000, gap 100 and count
      // 3, the shots are due at 5100 and 5200.
      t.due_ms = now + gap * static_cast<uint64_t>(i);
      t.type = TimelineItem::Shoot;
      t.shoot = c;
      t.sources = sources;
      k.timeline_.push_back(t);
    }
    return {};
  }

  static std::string releaseHeld(Core& k, const Command&, bool&) {
    // The due time runs on across frames. With a spacing of 100 ms and two frames of two files,
    // the offers fall 100, 200, 300 and 400 ms from now; here the first one waits too.
    uint64_t at = monotonicMs();
    for (auto& [id, f] : k.frames_) {
      if (!f.held) continue;
      f.held = false;
      k.saveFrameLocked(f);
      // Without a session the frame is only freed; openSession offers it later, since the held
      // flag no longer keeps it back.
      if (!k.session_open_) continue;
      for (size_t i = 0; i < f.files.size(); ++i) {
        TimelineItem t;
        // A negative spacing counts as zero, so due times never run backwards.
        at += static_cast<uint64_t>(std::max(0, k.st_.replay_spacing_ms));
        t.due_ms = at;
        t.type = TimelineItem::Offer;
        t.frame = id;
        t.file = i;
        k.timeline_.push_back(t);
      }
    }
    return {};
  }

  struct Row {
    std::string_view verb;
    Handler handler;
  };
  // A plain array: nothing to destroy at exit, while the camera thread of a
  // process that is ending may still be running a command.
  static constexpr Row kRows[] = {
      {"attach", attach},
      {"detach", detach},
      {"power", power},
      {"delay", inject},
      {"busy", inject},
      {"fail", inject},
      {"release_delays", releaseDelays},
      {"list_empty", listEmpty},
      {"claim", claim},
      {"event", event},
      {"sync", sync},
      {"status", status},
      {"reset", reset},
      {"set", set},
      {"slots", slots},
      {"card", card},
      {"quality", quality},
      {"quality_desc", qualityDesc},
      {"refuse_quality", refuseQuality},
      {"shots", shots},
      {"download_fail", downloadFail},
      {"shoot", shoot},
      {"release_held", releaseHeld},
  };
  // Compares whole names, so case matters and shortened verbs are not found; null tells
  // runCommandLocked that the verb is unknown.
  static Handler find(std::string_view verb) {
    for (const Row& row : kRows)
      if (row.verb == verb) return row.handler;
    return nullptr;
  }
};

// A verb that fails leaves the saved state as it was.
std::string Core::runCommandLocked(const Command& c, bool& deferred) {
  const Verbs::Handler handler = Verbs::find(c.verb);
  if (!handler) return "unknown command: " + c.verb;
  if (std::string error = handler(*this, c, deferred); !error.empty()) return error;
  saveStateLocked();
  return {};
}

// A command file is claimed (renamed to its hidden name in inbox/) before its
// first line runs, and leaves as its result in done/. Each line is marked as
// started in the state before it runs, so whatever of it reaches the disk
// carries the mark: an owner that takes over from one killed in the middle
// goes on after the last line whose effects were saved, and a shutter press
// is carried out at most once.
void Core::processInboxLocked() {
  auto claimed = [&](const std::string& name) { return dir_ + "/inbox/" + kClaimedCommandPrefix + name; };
  // Writes the answer before removing the claimed file. A process stopped in between leaves both,
  // and the loop below then takes the file in done/ as proof that the work was finished.
  auto finish = [&](const std::string& name, const std::string& result) {
    std::string text = readFile(claimed(name)).value_or("");
    // Keeps the result on a line of its own when the command file didn't end with a line break.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += "# result: " + result + "\n";
    writeFileAtomic(dir_ + "/done/" + name, text);
    ::unlink(claimed(name).c_str());
  };
  // A waiting sync holds up the whole inbox: no later file starts until it is answered, with
  // success once nothing is queued or with an error at the deadline.
  if (!sync_file_.empty()) {
    if (queue_.empty() && timeline_.empty()) {
      finish(sync_file_, "ok");
      sync_file_.clear();
    } else if (monotonicMs() >= sync_deadline_) {
      finish(sync_file_, "error events still queued after 5 s");
      sync_file_.clear();
    } else {
      return;
    }
  }
  // What an earlier owner left half done comes first, then the new files.
  std::vector<std::pair<std::string, bool>> work;
  for (auto& name : claimedCommandFiles(dir_)) work.emplace_back(name, true);
  for (auto& name : pendingCommandFiles(dir_)) work.emplace_back(name, false);
  for (const auto& [name, resumed] : work) {
    // The answer was already written, so only the removal is left; running the lines again would
    // repeat their effects.
    if (resumed && readFile(dir_ + "/done/" + name)) {
      ::unlink(claimed(name).c_str());
      continue;
    }
    // A file that can't be claimed is left alone, and the others go on.
    if (!resumed && ::rename((dir_ + "/inbox/" + name).c_str(), claimed(name).c_str()) != 0) continue;
    auto text = readFile(claimed(name));
    if (!text) continue;
    const auto lines = parseCommandFile(*text);
    size_t first = 0;
    if (resumed) {
      // The mark counts only if it belongs to this file; otherwise the file starts from its first
      // line. With 3 of 5 lines started, work resumes at index 3, the fourth line, and the third
      // is not repeated even if it was cut short.
      first = st_.cmd_file == name ? std::min<size_t>(st_.cmd_lines_started, lines.size()) : 0;
      trace("COMMAND file " + name + " taken over at line " + std::to_string(first) + " of " +
            std::to_string(lines.size()));
    }
    std::string error;
    bool deferred = false;
    for (size_t i = first; i < lines.size(); ++i) {
      const Command& c = lines[i];
      st_.cmd_file = name;
      st_.cmd_lines_started = i + 1;
      bool d = false;
      std::string e = runCommandLocked(c, d);
      // One sync anywhere in the file defers the answer for the whole file, but the lines after it
      // still run at once.
      deferred = deferred || d;
      trace("COMMAND " + c.verb + (e.empty() ? " ok" : " error " + e));
      // The first error ends the file; later lines don't run and the error becomes its result.
      if (!e.empty()) {
        error = e;
        break;
      }
    }
    // Comes before the answer, so whoever waits for the file in done/ can then read a status that
    // includes these commands.
    writeStatusLocked();
    // An error is answered right away, even if a sync ran before it.
    if (deferred && error.empty()) {
      sync_file_ = name;
      sync_deadline_ = monotonicMs() + 5000;
      // Offline, or with nothing queued, there is nothing to wait for and the loop goes on to the
      // next file.
      if (!initialised_ || (queue_.empty() && timeline_.empty())) {
        finish(name, "ok");
        sync_file_.clear();
        continue;
      }
      // The remaining files keep their names in the inbox, and a later call finds them after it
      // has settled this sync.
      return;
    }
    finish(name, error.empty() ? "ok" : "error " + error);
  }
}

// Takes the owner's part for one pass over the inbox and the dropbox. False means that no command
// was run: each such return comes before the inbox is touched.
bool Core::runOffline() {
  Lock l(*this);
  if (dir_.empty()) dir_ = controlDir();
  if (!ensureControlDir(dir_).empty()) return false;
  if (initialised_) return false;
  // If another process owns the camera, the command files are left for it to carry out.
  if (!owner_lock_.acquire(dir_ + "/owner.lock", false)) return false;
  owner_ = true;
  // State and frames are loaded only under the owner lock, since until then another owner could
  // still change them.
  loadStateLocked();
  loadFramesLocked();
  processInboxLocked();
  checkDropboxLocked();
  saveStateLocked();
  // State and status are on disk before ownership is given up, so the next owner starts from the
  // results of this run.
  writeStatusLocked();
  owner_ = false;
  owner_lock_.release();
  return true;
}

}  // namespace orvanta::simcam
