// The manual: the complete reference for the operator. Its facts must agree
// with what the rest of the application does.

#include <QTextDocument>

#include "sessions/help/help_text.h"

// Builds the manual from top to bottom as one document: the statements run in reading order, so
// moving a call moves its paragraph. Four lambdas wrap the shared guide helpers for headings,
// subheadings, steps and body text; the title, the version line and the list of settings sections
// go to the helpers directly. Only the version and the settings sections come from facts. The
// remaining wording is typed here, so a label, limit or rule that changes in the application has
// to be changed here by hand, often in more than one section. The caller owns the finished
// document.
std::unique_ptr<QTextDocument> OrvantaHelpText::manualText(const OrvantaHelpFacts& facts) const {
  auto doc = newDocument();
  // A borrowed pointer for the append helpers; doc keeps the ownership. Returning the unique_ptr
  // moves only the pointer, not the document, so d is valid for the whole function.
  QTextDocument* d = doc.get();
  // The lambdas take a zero-terminated UTF-16 literal, so arrows, key symbols and curly quotes do
  // not depend on the character set of narrow strings. Long texts are split into adjacent literals
  // that the compiler joins with nothing in between: a piece that breaks between two words must
  // end in its own space, or the words run together.
  const auto heading = [&](const char16_t* t) { appendGuideHeading(QString::fromUtf16(t), d); };
  const auto sub = [&](const char16_t* t) { appendGuideSubheading(QString::fromUtf16(t), d); };
  const auto step = [&](const char16_t* t) { appendGuideStep(QString::fromUtf16(t), d); };
  const auto body = [&](const char16_t* t) { appendGuideBody(QString::fromUtf16(t), d); };

  appendGuideTitle(QStringLiteral("Orvanta Tether Manual"), 24, d);
  // The version is passed in through facts, so the manual text itself needs no edit when the
  // version changes.
  appendGuideBody(manualVersionLine(facts.version), d);

  // Section numbers are typed into the headings, and two steps refer to them: the main window
  // points to section 10 for History, and Troubleshooting points to section 9 for Import Folders.
  // A section inserted before those two would make them 11 and 10, and both references would have
  // to follow.
  heading(u"1. What Orvanta Tether does");
  body(
      u"Orvanta Tether sits on the computer at the photographer's table, with the Canon camera tethered over USB. "
      u"When the shutter fires, the photo is pulled off the camera, saved into the folder of whoever is being "
      u"photographed, copied to a backup drive and uploaded to Orvanta Media. There is no import step and no start "
      u"button.");
  sub(u"What you need");
  step(u"A Mac running macOS 10.15 or later (Apple Silicon and Intel are both supported).");
  step(u"A Canon camera that the Canon EDSDK supports, and its USB cable. The EDSDK library is named by the "
       u"ORVANTA_SDK_LIBRARY variable or the OrvantaSdkLibraryPath setting; without one, the simulated camera stands "
       u"in.");
  step(u"Optional but strongly recommended: a second drive or a mounted NAS for the backup copy.");

  heading(u"2. Installing and first launch");
  step(u"Here Orvanta Tether runs on Linux: install it as its README says (cmake --install into a prefix such as "
       u"~/.local, which also lists it in the desktop's launcher) and start it from there. Start the same installed "
       u"copy every time: it finds its camera worker, libraries and resources beside the program.");
  step(u"No camera or folder prompts come up at the first start. Your user account needs access to the camera's USB "
       u"device and write access to the target and backup folders.");
  step(u"A setup tour runs once and walks you through the main controls. Replay it anytime from Help ▸ Show Setup "
       u"Tour.");

  heading(u"3. Setting up a shoot");
  sub(u"Target Folder — the one thing you must set");
  // The status lines in event_changes.cpp rest on the same rule: after an album switch or an
  // opened list that leaves no folder in use, they ask for a target folder before shooting begins.
  step(u"Every photo is saved in the Target Folder, and each name becomes a folder inside it. Set it from the target "
       u"folder card or Settings (⌘,) ▸ Tether. Nothing is filed until it is set.");
  step(u"This computer's own drive is recommended: it is faster and cannot be unplugged or fall asleep. An external "
       u"drive works too, and the app says so when you choose one.");
  // moveToNewFoldersNamed() keeps this order: it counts the photos already under the new folder
  // and asks about them before that folder becomes the target.
  step(u"When the chosen folder already holds photos, the app asks what to do with them before anything is sent. New "
       u"Photos From Now On leaves them where they are — not deleted, not hidden and not marked as sent — and uploads "
       u"only what you shoot from then on; Orvanta Media ▸ Upload Photos Left Out sends them after all.");
  sub(u"Backup Folder — the second copy");
  step(u"Settings ▸ Backup, or Backup ▸ Choose Backup Folder…, points at a second drive or a mounted network share, "
       u"copied to in real time. Backup 2 (Backup ▸ Choose Backup 2 Folder…) adds a second copy, and a slow one never "
       u"holds the other back.");
  // Green, amber and red are explained again under Troubleshooting, in "The Backup card isn't
  // green". A change to what a colour means has to reach both places.
  step(u"The Backup card turns green only once writing there has been confirmed; amber or red means no copy is being "
       u"made.");
  sub(u"Camera");
  step(u"Plug the camera in and switch it on. With Auto-Connect on (the default) the app finds it and the Camera card "
       u"reads Connected.");
  step(u"Keep the camera awake: an aggressive auto-power-off is the most common cause of a tether that drops.");

  heading(u"4. The main window");
  // The two displays follow whether the shoot has an album. In event_changes.cpp, a list kept
  // without one clears the album through setCloudAlbum() with empty strings when it is resumed.
  step(u"Under the title is the album the shoot uploads into, with a cloud before it, or the shoot's folder with a "
       u"laptop when the shoot stays on this computer. A click switches the album or opens a list kept in History "
       u"(section 10).");
  step(u"The cards across the top are each clickable and show their part's state: Status, Camera, the target folder, "
       u"Veriz Arad (once enabled in Settings), Backup and Orvanta Media. The icons at the right open "
       u"Voda Zozur (once enabled in Settings), light/dark and Settings.");
  // The order of the tabs matters to the text: All, Flagged, Notes, Sync makes Sync the fourth,
  // and section 10 calls it "the 4th tab". A tab added before it would make that sentence wrong.
  step(u"The name list runs down the left, with the tabs All, Flagged, Notes and Sync (Backup and Online status per "
       u"name).");
  step(u"The preview fills the rest: the last frame, or the photo you are reviewing.");
  // Two rules in one step. With a Starting number of 124 in continuous numbering, the next frame
  // becomes 124 whoever is selected. With Per name, a folder whose highest number is 37 goes on at
  // 38, and another person's folder is not affected. Section 6 describes the same two modes.
  step(u"In continuous numbering, the Starting number in Settings ▸ Tether is the number the next frame will be given, "
       u"so you always know what's coming before you press the shutter; with Per name, each name's folder goes on from "
       u"its own highest number.");
  step(u"The moon icon switches between light and dark.");

  heading(u"5. The name list");
  sub(u"Adding people");
  step(u"Type a name in the search box and press + to add it.");
  step(u"List ▸ Import CSV… (⌘I) brings in a whole roster at once.");
  // Names where the list can come from: Orvanta Live on the venue network, Orvanta Media, or the
  // copy kept on this computer when there is no internet. The permanent id mentioned here is what
  // makes following possible: section 10 asks for Pull List first for that reason.
  step(u"List ▸ Pull List from Orvanta Media… brings in the album's Event Data line-up: each performer with their "
       u"section and a permanent id that Veriz Arad follows. With several line-ups it asks which; an album without one "
       u"gives its pre-loaded names. With Orvanta Live running the same album on the venue network, the list comes "
       u"from there; with no internet, from the copy kept on this computer when the album was chosen.");
  step(u"A DUPLICATE tag shows when two rows share a name.");
  sub(u"Working with the list");
  step(u"A click selects a name; new photos file into that person's folder until you select another name.");
  step(u"The Count column shows each person's photos; green means their shots are in.");
  step(u"The tabs filter the list: All, Flagged (bookmarked names) and Notes (names with a note).");
  step(u"The row's context menu offers Insert Row Above / Below, Rename Folder & Images…, Open Folder in Finder, "
       u"Split Folder…, Send To (which copies and uploads this name goes to) and Delete Row.");
  step(u"List ▸ Rename a Photo Folder… renames a person and their folder together.");
  sub(u"Two performances under one name");
  // The jump is fifty photos, so +50 on photo 12 leads to photo 62. The same step size is given in
  // section 7, in the import section and in the shortcut list, and the marking keys [ and ] are
  // shared with imports; these places change together.
  step(u"Split Folder… on the row (also Orvanta Media ▸ Split a Folder…) fills the preview with that folder's photos. "
       u"Step with ◀ ▶ or the −50 / +50 jumps (Shift with ← → from the keyboard), press ⇤ First (or [) on the first "
       u"photo of the second performance and Last ⇥ (or ]) on its last. Two small pictures above the bar show the "
       u"marked photos; a click shows one.");
  step(u"Move Marked Photos… asks where they go: the whole list, searchable by any part of a name. A click moves the "
       u"photos into that person's folder, a double-click moves them at once; a name nobody has yet becomes a new "
       u"subject with a new row below this one.");
  // As an example, when the receiving folder ends at 40, the first photo moved in becomes 41.
  // Merge in section 9 promises the same for imported photos.
  step(u"Nothing is overwritten: moving into a name that already has photos continues that folder's numbering.");
  step(u"The split needs no internet and no Orvanta Media account. Galleries of photos already uploaded follow by "
       u"themselves; a folder that never uploaded creates nothing online.");
  // The album in the file is used when the list is opened again: requestOpenListAtPath() reads its
  // id and offers that album if it is not the current one and the signed-in account has it.
  step(u"List ▸ Export List… (⌘E) saves the list to a CSV file (names, sections, notes, Event Data ids and album) "
       u"that opens again whole in Orvanta Tether or Orvanta Live.");

  heading(u"6. Shooting");
  step(u"Select a name, then shoot: each frame is pulled from the camera, numbered and saved into that person's "
       u"folder.");
  step(u"RAW+JPEG gives both files the same number. The preview shows the JPEG; RAW and JPEG tags show over the "
       u"image.");
  // Only JPEG, PNG and WebP go up; HEIC and TIFF stay behind like RAW.
  step(u"RAW files stay on this computer, and so do HEIC and TIFF photos: Orvanta Media gets JPEG, PNG and WebP. "
       u"Those files go to the target and backup folders but are never uploaded; RAW+JPEG uploads the JPEG.");
  step(u"Nothing is started or stopped between people.");
  sub(u"Numbering");
  // The dashes in these two steps separate the name of the setting from its meaning. The names
  // return in the import section, where "Numbering: app" stands for whichever of the two is
  // chosen.
  step(u"Continuous — one running number across the whole shoot, so every file is unique at a glance.");
  step(u"Per name — each person's folder starts at 0001 and picks up where it left off if you come back to them "
       u"later.");
  sub(u"Tags — keeping separate looks apart");
  // The folder name is the person's name, an underscore and the tag, so one person with one active
  // tag has a folder apart from the untagged one. Troubleshooting builds on this: photos that seem
  // lost may be in the tagged folder.
  step(u"Settings ▸ Tether ▸ Tags defines suffix tags for different passes. Each tag files into its own folder, as "
       u"in “Robin Ash_Formal”; the chips on the top bar turn them on and off.");
  step(u"The active tag shows as a chip in the top-left of the preview.");

  heading(u"7. Reviewing and favorites");
  step(u"A click on a name flips through only that person's photos with ◀ ▶.");
  step(u"−50 and +50 beside the arrows jump fifty photos at a time. From the keyboard, ← → step one photo and Shift "
       u"(or Option) with ← → jumps fifty.");
  step(u"↺ (bottom-left) jumps back to the most recent frame.");
  step(u"★ copies a keeper into the Favorites folder; a green star means it is already there.");
  // A promise about deletion: the app lists the files, asks first, and removes only the copies in
  // Favorites. The originals in the person's folder stay, so a change that touches them would
  // contradict this step.
  step(u"A green star tapped again offers to remove the copy: it lists the exact RAW and JPEG files it would delete "
       u"and asks first. Only the Favorites copy goes.");
  step(u"Names can be bookmarked and given notes; the Flagged and Notes tabs bring them back.");

  heading(u"8. Backup");
  step(u"With a backup folder set and Backup ▸ Backup Copy: On, every photo is copied as it arrives.");
  step(u"When the drive disappears mid-shoot, frames queue up, and the queue drains by itself when the drive "
       u"returns.");
  step(u"Backup ▸ Retry Backup Now pushes the queue at once.");
  step(u"Backup ▸ Wake & Reconnect Drive nudges a sleeping NAS and reconnects one that dropped off.");
  // The manual commits the app to not storing the NAS password. Code that remembers it would make
  // this sentence untrue.
  step(u"When a NAS backup folder cannot be reached, a reconnect button (two arrows) takes the pause button's place on "
       u"its Backup card. When the NAS wants a login, Orvanta Tether asks for the name and password in a window of "
       u"its own; the password goes to that connection only and is not stored.");
  // The four phrases are quoted as card labels, so that the reader can match them word for word. A
  // label reworded on the card has to be reworded here too.
  step(u"The card then says what it found — Login needed, NAS not reachable, Share not found or Folder not found — "
       u"with the full sentence on hover. Capture carries on, and the photos wait in the backup queue.");
  step(u"Backup ▸ Back Up Missing Files Now… compares both folders and copies what is absent.");
  step(u"Backup ▸ Clear Backup Queue… abandons the pending copies; the photos on this computer are untouched.");
  sub(u"Ending one shoot and starting the next");
  step(u"When you reopen the app, it asks whether to resume the last shoot or start a new one, so that yesterday's "
       u"list and image numbers do not absorb today's photos.");
  step(u"Resume picks up exactly where the shoot left off. Start New Shoot is also in Settings ▸ General and in the "
       u"Orvanta Media menu.");
  // This step and the next two belong together: what is cleared, what is kept, and what is never
  // deleted. A new piece of shoot state has to be placed in the first or the second, or the reader
  // cannot tell whether it survives a new shoot.
  step(u"Starting a new shoot clears the work: the name list and notes, the favourite marks, anything queued for "
       u"backup or upload, the image number, and the folders and album. Then it asks for new ones.");
  step(u"It keeps the setup: tags, destination and numbering choices, appearance and the Orvanta Media sign-in. "
       u"Starting a shoot is not signing out.");
  // The limit of 5 is written out in several places: here, in the History step of section 10, and
  // in the "No previous shoots yet" sheet of event_changes.cpp. All of them are plain text, so a
  // different limit means editing each one.
  step(u"Nothing is deleted. Not the photos, not favourites already copied, and nothing already uploaded to Orvanta "
       u"Media. The shoot you leave is kept in History (the album menu under the title) — the last 5 are kept; export "
       u"a list to keep it longer.");
  // Follows resumeShootArchive(), which restores the list, the target folder, the image number,
  // the favourites, the album and the follow switch. Following comes back only if the shoot had it
  // on, was not kept without an album, and has rows with Event Data ids. The shoot on screen is
  // archived before it is replaced, as the last sentence says.
  step(u"Orvanta Media ▸ Resume a Previous Shoot… brings a shoot back: its list, folders, image number, favourite "
       u"marks, album and Follow Veriz Arad, and it queues again the photos it never sent. The shoot on screen goes to "
       u"History the same way.");

  heading(u"9. Importing from a card, drive or folder");
  // Because an import takes the same path as a tethered capture, the rules of section 6 for tags,
  // numbering and file types apply here as well and are not all repeated.
  body(u"After a tether drop the photos are still on the camera's card, named like 100CANON/IMG_0001.CR3, with no "
       u"idea who is in them. Import Folders files them through the same path as a tethered capture: the chosen name, "
       u"the active tags, the numbering rule, the backup copy and the upload.");
  sub(u"Starting an import");
  step(u"Import Folders is in the preview footer, beside the folder icon that opens the photo's folder, or in Camera "
       u"▸ Import Folders….");
  step(u"Choose the source: a card's DCIM folder, a drive, or any folder holding photo folders. Every folder that "
       u"holds photos becomes one step of the run.");
  step(u"The rest of the app pauses while an import runs.");
  sub(u"Choosing where photos go");
  step(u"The preview shows the source folder: ◀ ▶, and −50 / +50 (or Shift with ← →).");
  step(u"A click on a name sets the destination; the banner above the preview names the folder being imported and "
       u"where it goes.");
  step(u"Tag chips stay live: with a tag such as FR on, the photos file into that person's FR folder.");
  sub(u"The four actions");
  step(u"Add — the name has no folder yet; create it and file them there.");
  step(u"Merge — the name already has photos; add these after them, continuing that folder's numbering.");
  // "Only" is meant among the four import actions. Removing a favourite in section 7 deletes files
  // too, but just the copies.
  step(u"Replace — delete the photos already in that folder, then import. The only destructive action: it asks first "
       u"and names the count.");
  step(u"Skip — leave this folder alone and move to the next.");
  // The offer depends on the clicked name. A name without a folder gives Add, a folder with photos
  // gives Merge and Replace, and Skip carries no condition in either case.
  step(u"Add is offered only for a new folder, Merge and Replace only when the folder already holds photos; the "
       u"buttons follow the clicked name.");
  sub(u"When one folder holds several people");
  step(u"Press ⇤ First (or [) on a person's first frame and Last ⇥ (or ]) on the last; the banner shows the marked "
       u"range.");
  step(u"Two small pictures above the bar show the range, first on the left and last on the right, each with its "
       u"place in the folder and its file name. They start on the folder's first and last photo and change as soon as "
       u"a mark is set; the one on screen is outlined in blue.");
  step(u"A click on a picture shows that photo large without changing a mark.");
  // For example, in a folder of 300 frames, filing frames 1 to 120 leaves the folder open at frame
  // 121, with 121 to 300 marked as the next range. The user then only has to move the end mark for
  // the next person.
  step(u"After you act on a range, the folder stays open at the first unfiled frame with the rest pre-marked.");
  sub(u"Numbering");
  step(u"Numbering: app — your normal counter, continuous or per name, exactly as when shooting.");
  // Two cards that both hold IMG_0001, filed under the same name, show the clash: the first
  // becomes name_0001, and the second gets _2 added, so neither photo is lost.
  step(u"Numbering: original — keeps the camera's own numbers, so IMG_1234 becomes name_1234. Two cards can both hold "
       u"IMG_0001; a clash gets a _2 rather than overwriting anything.");
  step(u"RAW+JPEG pairs share one number.");
  sub(u"What is and isn't imported");
  step(u"Photos only — JPEG and RAW. Video and sidecar files (MP4, MOV, THM) are left in place and counted in the "
       u"summary.");
  // This holds for the source even with Replace: the deletion happens in the destination folder,
  // and the card or drive keeps its files. A failed or wrong import can therefore be run again
  // from the same source.
  step(u"The source is only ever read: every file is copied, never moved. Replace deletes only inside the destination "
       u"folder on this computer.");
  sub(u"The summary");
  step(u"The closing report groups what was added, merged, replaced (with how many were deleted first) and skipped, "
       u"and what was not imported.");

  heading(u"10. Orvanta Media");
  body(u"Orvanta Media is the hosted side: photos upload during the shoot and are ready to deliver or sell without an "
       u"export at the end of the day.");
  sub(u"Signing in");
  step(u"Orvanta Media ▸ Sign in… (or a click on the Orvanta Media card) shows a short code that the studio owner "
       u"approves in Orvanta Media › Co-creators, choosing the albums this computer may use; the owner sees this "
       u"computer's name.");
  step(u"A device code assigned to an album works too, through Use a code… — the better option for a shared "
       u"station.");
  // Two separate limits. A sign-in used on days 0, 20 and 45 lives on, since no gap reaches 30
  // days, while a longer pause ends it. Day 180 asks for a new approval however often the app was
  // used.
  step(u"You stay signed in as long as the app is used at least once every 30 days. After 180 days you'll approve "
       u"this Mac once more. Sign out anytime from the same panel.");
  sub(u"Choosing an album");
  step(u"After you sign in, the app asks which album the shoot is for. Change it from the album name under the title "
       u"(or Settings ▸ Orvanta Media).");
  // The two button names are those of the sheet in requestAlbumSwitchTo(). The first hands off the
  // waiting work and leaves the rows on screen; the second archives the shoot, leaves it, and then
  // asks for the new album's Event Data.
  step(u"Switch Album changes where new photos go and keeps the list, notes and image number; new photos save into a "
       u"folder of their own. Switch and Pull Event Data keeps the current list in History, then replaces it with the "
       u"new album's. Photos already waiting finish in the album they were taken for.");
  // The offline case is the branch in resumeShootArchive() that deselects the album when the kept
  // shoot has names but no album id. Without it, new photos would go on uploading to the album of
  // the shoot that was left.
  step(u"History, in the same menu, keeps the last 5 lists, with Export This List… and Open a List…. A list kept "
       u"without an album opens offline: nothing new uploads until you pick an album.");
  step(u"Nothing uploads until an album is chosen; photos taken before go up once it is.");
  sub(u"Turning sync on and off");
  step(u"Orvanta Media ▸ Sync: On / Off turns uploading on and off for this computer. Uploads run in the background "
       u"and never hold up the shutter.");
  // Clearing and pausing differ in what happens next. After Clear, the photos go up only through
  // Upload Photos Left Out…; after Pause, the queue is still there and continues by itself once
  // resumed.
  step(u"The Orvanta Media card offers Change Album…, Pause / Resume Uploads and Clear Orvanta Media Queue…. Clearing "
       u"leaves the photos on this computer and in the backup; Orvanta Media ▸ Upload Photos Left Out… sends them "
       u"later.");
  step(u"Pause holds uploads without signing out; the queue resumes when unpaused, and nothing is dropped.");
  sub(u"Reading the card");
  // The steps below quote the card's texts, with N standing for a count. Sign in, Off, Paused and
  // Storage full are named again under Troubleshooting, so a renamed state needs both places.
  step(u"Sign in — no account connected yet (· N waiting counts the photos ready to go up).");
  step(u"Off — uploading is switched off on this Mac.");
  step(u"Pick album — signed in, but no album chosen yet.");
  step(u"Waiting for network · N: no internet. The photos are safe on this Mac and go up by themselves when the "
       u"network is back.");
  step(u"Busy · retrying in 30s: Orvanta Media asked the app to slow down. Nothing is lost; uploads start again by "
       u"themselves.");
  step(u"No answer · retrying in 15s: Orvanta Media did not answer. The app asks again by itself.");
  step(u"Retrying in 40s · N: the last tries failed; the next one starts by itself. Hover over the card for the "
       u"reason.");
  step(u"Up to date — everything taken so far has arrived.");
  step(u"Uploading… N — N photos still going up.");
  step(u"Paused · N — N waiting, held by you.");
  step(u"Storage full · N — your Orvanta Media storage is out of room; uploads wait until there's space.");
  step(u"N need attention — N uploads need a decision from you: Settings ▸ Orvanta Media ▸ Review.");
  sub(u"Stuck uploads");
  step(u"Review shows what did not go up: retry one, retry all, or dismiss.");
  // Dismissing changes the queue, not the disk. That is why Review can offer it beside the retries
  // without a warning about losing photos.
  step(u"Dismissing removes a photo from the upload queue only; the file is never deleted.");
  sub(u"The Sync tab");
  step(u"The 4th tab above the list shows Backup and Online status for every name at once, with counts.");
  step(u"Hovering over a cell shows the reason behind a mismatch.");
  sub(u"Verify sync");
  step(u"Verify sync with Orvanta Media asks the server what arrived and compares it with what this computer sent.");
  step(u"Photos this computer uploaded that are no longer in the album are offered for re-upload. It asks twice, names "
       u"the files, and never deletes anything, online or on this computer.");
  sub(u"Veriz Arad");
  step(u"Veriz Arad lets the list follow the announcer: the Veriz Arad card's switch, or List ▸ Follow Veriz Arad, "
       u"selects the performer the caller puts on stage.");
  step(u"The announcer icon is red when the caller is LIVE, green when standing by and crossed out with no caller "
       u"online. The card's title says where Veriz Arad comes from: Orvanta Media, or the venue network when Orvanta "
       u"Live runs there.");
  // Colours are not shared between features. Red means on stage here and LIVE on the announcer
  // icon, but for Voda Zozur it means that someone else is talking, and green there means that you
  // are.
  step(u"In the list, ON STAGE is red, STAND BY green (before the segment starts) and NEXT amber (while someone is "
       u"on); a name picked by hand is only highlighted. List ▸ Go to Veriz Arad's Performer jumps to whoever is on.");
  // The line-up is needed because following works through the permanent Event Data ids. Names
  // typed by hand or read from a plain CSV have none, and resumeShootArchive() leaves following
  // off when no row has one.
  step(u"Veriz Arad needs the event's line-up in the list (Pull List). While it is Disabled its card is hidden and "
       u"Follow Veriz Arad is off.");
  sub(u"Voda Zozur");
  step(u"The chat icon joins Voda Zozur with Orvanta Live and the other Orvanta Tether stations on the same Orvanta "
       u"Media account; M mutes and unmutes. It is off until you click Enabled in Settings ▸ Voda Zozur, and Disabled "
       u"hides it again.");
  step(u"Online, the chat icon is highlighted: green while you talk, red while someone else does.");

  // Lists the menus entry by entry, separated by middle dots. Some entries, such as Restart
  // Uploads and Open Web Interface, are mentioned nowhere else in the manual, so removing them
  // here removes them altogether.
  heading(u"Menu reference");
  sub(u"Orvanta Tether");
  step(u"Check for Updates… — look for a newer version. Orvanta Tether downloads it, checks that it is signed by "
       u"Orvanta, and asks before it installs and reopens. It also looks by itself each time it starts, and never "
       u"asks in the middle of a shoot.");
  // Calls the helper directly because step() accepts only literals, and this text is completed at
  // run time. The section names come from facts, so the manual follows the list that the caller
  // passes.
  appendGuideStep(QStringLiteral("Settings… (⌘,) — every setting, by section: %1.").arg(facts.settingsSectionList), d);
  sub(u"List");
  step(u"Import CSV… (⌘I) · Pull List from Orvanta Media… · Refresh from Orvanta Media (⇧⌘R) · Follow Veriz Arad · "
       u"Go to Veriz Arad's Performer · Export List… (⌘E) · Rename a Photo Folder… · Rescan Target Folder (⌘R)");
  sub(u"Camera");
  step(u"Connect Now · Force Reconnect (Restart Session) · Disconnect · Auto-Connect Camera · Import Folders…");
  sub(u"Backup");
  step(u"Choose Backup Folder… · Backup Copy: On/Off · Pause Backup Copying · the same for Backup 2 · Retry Backup "
       u"Now · Wake & Reconnect Drive · Back Up Missing Files Now… · Clear Backup Queue…");
  sub(u"Orvanta Media");
  step(u"Settings… · Sign in… · Sync: On/Off · Pause/Resume Uploads · Restart Uploads · Clear Orvanta Media Queue… · "
       u"Open Web Interface · Resume a Previous Shoot… · Start New Shoot… · Split a Folder… · Upload Photos Left Out… "
       u"· Upload This Shoot Now · Sign out");
  sub(u"Help");
  step(u"Orvanta Tether Help (⌘?) · Orvanta Tether Manual · Show Setup Tour · Legal & Licenses");

  // Most of these keys also stand beside their menu entry and in the section that explains the
  // command: ⌘E, for instance, appears in section 5, in the List menu and here. A changed key has
  // to be changed in all three.
  heading(u"Keyboard shortcuts");
  step(u"⌘I  Import CSV        ⌘E  Export list");
  step(u"⌘R  Rescan target folder    ⇧⌘R  Refresh from Orvanta Media    ⌘?  This help    ⌘,  Settings");
  step(u"M  Mute / unmute Voda Zozur        The favourite key (Settings ▸ General)  Star the photo");
  step(u"⌘Q  Quit           ⌘Z / ⇧⌘Z  Undo / Redo");
  step(u"← →  Previous / next photo        ⇧← ⇧→  (or ⌥← ⌥→)  Jump 50 photos");
  // The marking keys are listed with their condition because they act on a range, and only an
  // import or a Split Folder has one.
  step(u"[  ]  Mark First / Last, while an import or a Split Folder is choosing its range");
  step(u"↑ ↓  Previous / next name        Space  Next name");

  heading(u"Troubleshooting");
  sub(u"The camera won't connect");
  step(u"Check that the camera is on and awake, then use Camera ▸ Connect Now.");
  step(u"Camera ▸ Force Reconnect (Restart Session) tears the session down and starts clean.");
  step(u"Swap the USB cable before anything else: a marginal cable is the most common cause, and it fails "
       u"intermittently.");
  step(u"Quit any other application that talks to the camera; only one program can hold the tether.");
  sub(u"Photos aren't filing where I expect");
  step(u"Check the selected name and the tag chip in the top-left of the preview: an active tag files into its own "
       u"folder.");
  step(u"List ▸ Rescan Target Folder (⌘R) rebuilds the list and the counts from disk.");
  sub(u"The Backup card isn't green");
  step(u"Green means verified writable; amber or red means no copy is being made. Check that the drive is mounted, "
       u"then use Backup ▸ Wake & Reconnect Drive.");
  step(u"A disconnected NAS gets the reconnect button (two arrows) in place of the pause button; Orvanta Tether asks "
       u"for the name and password when the NAS wants them.");
  step(u"Once it is back, Back Up Missing Files Now… fills in what was taken meanwhile.");
  // Points the reader to the card first, since a paused, switched-off, full or signed-out state
  // holds back every photo, while Review deals with single ones.
  sub(u"Uploads aren't going up");
  // A lapsed sign-in reads "Sign in" on the card, like no sign-in at all.
  step(u"Check the card first: Paused, Off (sync is off), Storage full and Sign in (no sign-in, or one that has "
       u"lapsed) each need a different fix, and the card names which one applies.");
  step(u"Review handles individually stuck photos; Verify sync tells whether an album really has everything.");
  sub(u"The tether dropped and I shot to the card");
  step(u"Nothing is lost: Import Folders files the card's photos under the right names, with tags, backup and upload "
       u"(section 9).");
  sub(u"Coming back to an earlier shoot");
  // This route reads the folder and gives back names and counts. Resume a Previous Shoot… in
  // section 8 also restores the image number, the favourite marks and the album, but only while
  // the shoot is still in History.
  step(u"Pointing the Target Folder at that shoot's folder rebuilds the list from disk, names and counts, including "
       u"folders added or renamed in the file manager.");

  heading(u"Your files");
  step(u"Photos are ordinary files in ordinary folders inside the Target Folder, with no library or catalogue; any "
       u"file manager can open, copy or move them.");
  step(u"Deleting a row removes it from the list; the photos stay on disk.");
  step(u"Legal & Licenses (Help menu) holds the legal texts and works with no connection.");
  // Hands the document to the caller; doc is a local unique_ptr, so it is moved without a copy of
  // the text.
  return doc;
}
