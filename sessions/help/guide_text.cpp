// The how-to guide: a short walk through the whole workflow.

#include <QTextDocument>

#include "sessions/help/help_text.h"

// Builds the whole how-to guide in a new document, from top to bottom, and hands it to the caller.
// Reading order is simply call order, because each call appends one paragraph at the end through
// the shared append step, which also sets font, colour and spacing. Three small helpers turn
// UTF-16 literals into heading, step and body paragraphs, so the rest is nearly all wording.
// Nothing is cached here: a second call builds a second, separate document, in the colours that
// hold at that moment.
std::unique_ptr<QTextDocument> OrvantaHelpText::howToGuideText() const {
  auto doc = newDocument();
  // The helpers append through this plain pointer, while `doc` stays the owner until the return.
  QTextDocument* d = doc.get();
  // fromUtf16 reads up to the terminating zero and copies the text, so the literals need no
  // length. The char16_t type lets arrows, stars and curly quotes be typed directly.
  const auto heading = [&](const char16_t* t) { appendGuideHeading(QString::fromUtf16(t), d); };
  // appendGuideStep puts the bullet in front; a bullet typed into the text would show twice.
  const auto step = [&](const char16_t* t) { appendGuideStep(QString::fromUtf16(t), d); };
  const auto body = [&](const char16_t* t) { appendGuideBody(QString::fromUtf16(t), d); };

  // Only the title passes its size, here 22; the other kinds have theirs fixed in their append
  // methods, 16 for headings and 13 for steps and body.
  appendGuideTitle(QStringLiteral("Orvanta Tether"), 22, d);
  // The one body paragraph of the guide. Everything after it is a heading or a step.
  body(
      u"Every frame you shoot files itself under the right person, copies to a backup and uploads to Orvanta "
      u"Media. There is no sorting to do afterwards and no start button to press: that is the whole workflow.");

  // Section numbers are typed into the headings, not counted, so adding or moving a section means
  // renumbering those after it.
  heading(u"1. First-time setup");
  // Neighbouring literals are joined into one with nothing between them, so each piece that ends
  // within a sentence needs its trailing space: "gets a " and "folder inside it". One call makes
  // one bullet however many literals it has.
  step(u"Choose a target folder from the target folder card or Settings (⌘,) ▸ Tether. Each name on the list gets a "
       u"folder inside it. This computer's own drive is best; the app tells you when you pick an external drive.");
  step(u"Optionally choose a backup folder in Settings ▸ Backup, or with Backup ▸ Choose Backup Folder…: another "
       u"drive or a mounted NAS. Backup 2 adds a second copy. The Backup card turns green only once the folder has "
       u"been confirmed writable.");
  step(u"Connect the camera over USB. Connecting is automatic: the Camera card shows Connected.");

  heading(u"2. Orvanta Media — sign in and choose the album");
  step(u"Orvanta Media ▸ Sign in… (or a click on the Orvanta Media card) shows a short code. The studio owner "
       u"approves it in Orvanta Media › Co-creators and chooses the albums this computer may use. A device code "
       u"assigned to an album works too, through Use a code….");
  step(u"After you sign in, the app asks which album the shoot is for. The album then shows under the title with a "
       u"cloud before it; a laptop there means the shoot stays on this computer.");
  // The limit of 5 lists is written out here and in the next step, and also in kHistoryNote, which
  // the shoot questions show. The three belong together when the limit changes.
  step(u"Click the album name for the menu. Orvanta Media lists your albums: Switch Album changes where new photos go "
       u"and keeps your list; Switch and Pull Event Data replaces the list with that album's own. History keeps your "
       u"last 5 lists — open one to pick up where it was.");
  step(u"Export This List… saves the list to a file, to keep it longer than the last 5; Open a List… brings a file "
       u"back, from Orvanta Tether or Orvanta Live.");

  heading(u"3. Build your name list");
  step(u"List ▸ Pull List from Orvanta Media… brings in the event's line-up (Event Data) with each performer's "
       u"section, or the album's pre-loaded names. When the event has several line-ups, it asks which one.");
  // Shortcuts are typed with the ⌘ sign throughout. The text passes through orvantaLinuxWords when
  // appended, so what the reader sees can differ from what stands here.
  step(u"Or use List ▸ Import CSV… (⌘I), drag a CSV onto the list, or paste names with ⌘V. To add one name, type "
       u"it and press +.");
  step(u"Select a name before you shoot: new photos file into that person's folder. A DUPLICATE tag warns you when "
       u"two rows share a name.");

  heading(u"4. Shoot");
  step(u"Every shot lands in the selected name's folder, numbered. In continuous numbering, the Starting number in "
       u"Settings ▸ Tether is the number the next photo gets.");
  step(u"RAW+JPEG pairs share one number and the preview shows the JPEG. RAW files stay on this computer; Orvanta "
       u"Media gets the JPEG.");
  step(u"The Count column shows each person's photos; green means their photos are in.");

  heading(u"5. Veriz Arad");
  step(u"With Veriz Arad the list follows the announcer: the switch on the Veriz Arad card (or List ▸ Follow Veriz "
       u"Arad) selects whoever the caller puts on stage.");
  step(u"The card's announcer icon is red when the caller is LIVE, green when standing by, and crossed out when no "
       u"caller is online.");
  // A paragraph is inserted as a single run with one colour, so the list's status colours can only
  // be named in words here, not shown.
  step(u"In the list, ON STAGE is red, STAND BY green (before the segment starts) and NEXT amber (while someone is "
       u"on). A name you pick by hand is only highlighted.");
  step(u"Veriz Arad needs the event's line-up in the list (Pull List). While it is Disabled its card is hidden. With "
       u"Orvanta Live on the venue network it works without internet.");

  heading(u"6. Review & favorite");
  step(u"Click any name to flip through just that person's shots with the ◀ ▶ arrows. −50 / +50 beside them (or "
       u"Shift with ← →) jump fifty photos at a time.");
  step(u"★ copies a keeper to the Favorites folder; a green star means it is already saved.");
  step(u"↺ jumps back to the very last photo taken.");

  heading(u"7. Capture rounds & tags");
  step(u"Settings ▸ Tether ▸ Tags defines suffix tags for different rounds. Each tag files into its own folder, as "
       u"in “Robin Ash_Formal” and “Robin Ash_Candid”.");
  step(u"Turn tags on and off with the chips on the top bar; the active tag also shows in the top-left of the "
       u"preview.");
  step(u"Numbering (Settings ▸ Tether): Continuous (one running number) or Per name (each folder starts at 0001 and "
       u"resumes where it left off).");

  heading(u"8. Uploads");
  step(u"Every photo uploads once it is saved. Photos taken offline are sent when this computer is back online; the "
       u"Orvanta Media card counts what is waiting.");
  step(u"The Orvanta Media card offers Change Album…, Pause / Resume Uploads and Clear Orvanta Media Queue…. Cleared "
       u"photos stay on this computer, and Orvanta Media ▸ Upload Photos Left Out… sends them later.");
  // The album switch question makes the same promise in albumSwitchMessage, so the two texts need
  // to agree.
  step(u"Photos already waiting when you switch the album finish in the album they were taken for.");

  heading(u"9. Backup you can trust");
  step(u"Every photo copies to the backup in real time. When the drive drops, a queue holds the frames and resumes "
       u"by itself.");
  step(u"Backup ▸ Wake & Reconnect Drive nudges a sleeping NAS; Back Up Missing Files Now… fills gaps.");
  step(u"When a NAS backup disconnects, a reconnect button (two arrows) takes the pause button's place on its card. "
       u"When the NAS wants a login, Orvanta Tether asks for the name and password in a window of its own.");

  heading(u"10. Importing when the tether fails");
  // A long step still reads as one item: its wrapped lines are indented under the text by the
  // block format of the Step kind.
  step(u"Photos on a card, drive or folder: use the Import Folder icon (a folder with a plus) in the preview footer, "
       u"beside the folder icon that opens the photo's folder, or Camera ▸ Import Folders…. Then choose the folder: a "
       u"card's DCIM, a drive, anywhere.");
  step(u"The app walks every folder that holds photos, one at a time: ◀ ▶ to look, click a name, then Add, Merge, "
       u"Replace or Skip.");
  step(u"One folder holding several people: mark ⇤ First (or [) and Last ⇥ (or ]) around one person and act on that "
       u"range; the folder stays open for the next.");
  step(u"The source is only ever read: every file is copied, never moved. Imported photos back up and upload like "
       u"captures.");

  heading(u"11. Coming back, and the next shoot");
  // This is the question launchQuestionMessage words, with Resume and starting a new shoot as its
  // two choices.
  step(u"When you reopen the app, it asks whether to resume the last shoot or start a new one.");
  // What is cleared is also listed in startNewShootMessage, which the operator reads just before
  // agreeing; a change to one list concerns the other.
  step(u"Start New Shoot (Settings ▸ General, or Orvanta Media ▸ Start New Shoot…) clears the list, notes, favourite "
       u"marks and the image number, then asks for a target folder, backup folder and album. The shoot you leave "
       u"goes to History.");
  // The menu path is repeated word for word in startNewShootMessage, so renaming the menu item
  // touches both.
  step(u"Orvanta Media ▸ Resume a Previous Shoot… (or History in the album menu) brings a shoot back: its list, "
       u"folders, numbers and album.");
  step(u"At launch the app rescans the Target Folder, so folders added in the file manager show up as names; List ▸ "
       u"Rescan Target Folder (⌘R) does it any time.");

  // The last two headings carry no number: they stand outside the eleven numbered sections.
  heading(u"Voda Zozur");
  step(u"Voda Zozur (the chat icon) talks to Orvanta Live and the other Orvanta Tether stations on the same account; "
       u"M mutes and unmutes.");
  step(u"Online, the chat icon is highlighted: green while you are talking (microphone on and heard), red while "
       u"someone else talks, and green when you both talk.");
  step(u"Voda Zozur is off until you click Enabled in Settings ▸ Voda Zozur. The chat icon then shows at the top "
       u"right; Disabled hides it again.");

  heading(u"Tips");
  step(u"The moon icon switches between light and dark.");
  step(u"Names can be bookmarked and given notes. The list filters are All, Flagged and Notes; the Sync tab shows "
       u"Backup and Online status per name.");
  // The names given here and in the next step are also the window titles set in guideLayout and
  // manualLayout, and manualVersionLine points back to this guide by the same menu path.
  step(u"This guide reopens from Help ▸ Orvanta Tether Help (⌘?), the tour from Help ▸ Show Setup Tour.");
  step(u"The full detail is in Help ▸ Orvanta Tether Manual.");
  // The last append leaves an empty block at the end, for which paragraphKind gives no value.
  return doc;
}
