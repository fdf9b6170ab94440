#pragma once
// An editable text field whose placeholder may carry its own font, colour
// and an image (the note field's pencil). placeholderText() keeps the plain
// text for accessibility and tests.

#include <QLineEdit>

#include "kit/styled_text.h"

class OrvantaTextField : public QLineEdit {
  Q_OBJECT
 public:
  explicit OrvantaTextField(QWidget* parent = nullptr);
  // Shown while the field is empty; the plain form becomes placeholderText().
  void setStyledPlaceholder(const OrvantaStyledText& placeholder, const QString& plain);
  const OrvantaStyledText& styledPlaceholder() const { return placeholder_; }
  // Whether the field is being edited (it has the keyboard focus).
  bool isEditing() const { return hasFocus(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  void hidePlainPlaceholder();
  OrvantaStyledText placeholder_;
};
