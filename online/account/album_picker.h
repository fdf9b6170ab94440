#pragma once
// One row of the album list: the check mark of the current album, the
// album's name and the account's role in it.
#include <QAbstractButton>

class OrvantaLabel;

class OrvantaAlbumRow : public QAbstractButton {
  Q_OBJECT
 public:
  explicit OrvantaAlbumRow(QWidget* parent = nullptr);
  void setTitleText(const QString& name, const QString& role);
  void setSelectedRow(bool on);
  bool selectedRow() const { return selected_; }
  bool hovered() const { return hover_; }
  void applyRowStyle();
  OrvantaLabel* nameLabel() const { return name_; }
  OrvantaLabel* roleLabel() const { return role_; }
  OrvantaLabel* checkLabel() const { return check_; }
  // The pointer entered or left (tests).
  void setHovered(bool on);

 protected:
  void paintEvent(QPaintEvent*) override {}
  void resizeEvent(QResizeEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  OrvantaLabel* name_;
  OrvantaLabel* role_;
  OrvantaLabel* check_;
  bool selected_ = false;
  bool hover_ = false;
};
