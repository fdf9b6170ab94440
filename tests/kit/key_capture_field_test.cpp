/*
 * Sends key events to the capture field and checks the stored key and the hint shown to the user.
 * The test is one sequence on a single field: each step starts from the key the previous step
 * left, so its order matters.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include "kit/key_capture_field.h"

namespace {

// The keysym travels as the event's native virtual key. Qt::Key_Shift is the same for both Shift
// keys, and just the keysym tells right (0xffe2) from left (0xffe1).
void press(QWidget& w, int key, quint32 keysym, const QString& text = {}, Qt::KeyboardModifiers mods = {}) {
  QKeyEvent e(QEvent::KeyPress, key, mods, 0, keysym, 0, text);
  QApplication::sendEvent(&w, &e);
}
void release(QWidget& w, int key, quint32 keysym) {
  QKeyEvent e(QEvent::KeyRelease, key, Qt::NoModifier, 0, keysym, 0);
  QApplication::sendEvent(&w, &e);
}

}  // namespace

TEST(KeyCaptureField, CapturesOneKeyOrAModifierOnItsOwn) {
  OrvantaKeyCaptureField f;
  f.resize(412, 64);
  press(f, Qt::Key_Shift, 0xffe2);  // Right Shift
  EXPECT_EQ(f.capturedKey(), "mod:60");
  EXPECT_EQ(f.hint(), "A modifier works as a quick tap on its own — combos still do what they always did");
  release(f, Qt::Key_Shift, 0xffe2);
  // Letting go of a modifier must not clear it.
  EXPECT_EQ(f.capturedKey(), "mod:60");

  // Shift, then A: the letter replaces Left Shift, lower-cased.
  press(f, Qt::Key_Shift, 0xffe1);
  EXPECT_EQ(f.capturedKey(), "mod:56");
  press(f, Qt::Key_A, 0x41, "A", Qt::ShiftModifier);
  EXPECT_EQ(f.capturedKey(), "a");
  EXPECT_TRUE(f.hint().isEmpty());

  struct Refused {
    int key;
    quint32 sym;
    const char* text;
    const char* hint;
  };
  const std::vector<Refused> refused = {
      {Qt::Key_CapsLock, 0xffe5, "", "Caps Lock is a toggle — choose another key"},
      {Qt::Key_Space, 0x20, " ", "Space already means “next name” — choose another key"},
      {Qt::Key_Tab, 0xff09, "\t", "Use a letter, digit or punctuation key"},
      {Qt::Key_Return, 0xff0d, "\r", "Use a letter, digit or punctuation key"},
  };
  for (const auto& r : refused) {
    press(f, r.key, r.sym, QString::fromUtf8(r.text));
    // A refused key changes the hint but leaves the earlier "a" in place.
    EXPECT_EQ(f.capturedKey(), "a") << r.hint;
    EXPECT_EQ(f.hint(), QString::fromUtf8(r.hint));
  }

  press(f, Qt::Key_Backspace, 0xff08, "\b");
  EXPECT_TRUE(f.capturedKey().isEmpty());
  EXPECT_EQ(f.hint(), "Cleared — Save turns the key off");
  press(f, Qt::Key_7, 0x37, "7");
  // Delete clears the key just as Backspace does, so a key is captured again first.
  press(f, Qt::Key_Delete, 0xffff);
  EXPECT_TRUE(f.capturedKey().isEmpty());
  f.grab();  // draws with and without a key
}
