#pragma once
// iPad sharing's controller: the "Live preview on iPad" section in the pane
// the shell hands over, switching the share on and off, new codes,
// unpairing, the USB tunnel steered to the share's port, the status
// notification and each filed photo passed to the event streams. The
// application never creates one: its launch hook does nothing. Tests create
// it and call start.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "online/account/pane_kit.h"

class OrvantaIPadShare;
class OrvantaIPadUSB;
class OrvantaLabel;

// The section's button: the pointing hand while enabled.
class OrvantaIPadButton : public OrvantaPaneButton {
  Q_OBJECT
 public:
  using OrvantaPaneButton::OrvantaPaneButton;
};

// The voice section's plain label (voice_label): added to the view, no bezel,
// no background, not editable or selectable.
OrvantaLabel* ipad_label(QWidget* view, const QString& text);
// An empty label of the 11-point system font in OrvantaHelp that wraps by
// word within the given lines.
OrvantaLabel* ipad_wrapping(QWidget* view, int lines);
// The voice section's pill (voice_style_button): enables or disables the
// button and styles it (filled with the colour, outlined for the secondary
// grey); returns the title colour.
QColor ipad_style_button(OrvantaIPadButton* button, const QString& title, const OrvantaColor& colour, bool enabled);

class OrvantaIPadController : public QObject {
 public:
  // None: the shared share and tunnel, made at start.
  explicit OrvantaIPadController(std::shared_ptr<OrvantaIPadShare> share = nullptr,
                                 std::shared_ptr<OrvantaIPadUSB> usb = nullptr);
  ~OrvantaIPadController() override;

  // The class-load hook: an observer of the launch whose block does nothing.
  static void registerForLaunch();

  void start();
  void embedSettingsInPane(QWidget* view);
  void postStatus();
  void refresh();
  void onOffClicked(int tag);
  void newCodeClicked();
  void unpairClicked();

  OrvantaIPadShare& share() const { return *share_; }
  OrvantaIPadUSB& usb() const { return *usb_; }

  QPointer<QWidget> _pane;
  OrvantaIPadButton* _onButtons[2] = {nullptr, nullptr};
  OrvantaLabel* _codeLabel = nullptr;
  OrvantaIPadButton* _newCodeButton = nullptr;
  OrvantaLabel* _statusLabel = nullptr;
  OrvantaIPadButton* _unpairButton = nullptr;

 private:
  std::shared_ptr<OrvantaIPadShare> share_;
  std::shared_ptr<OrvantaIPadUSB> usb_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
