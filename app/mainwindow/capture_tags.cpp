// The capture tags: their buttons among the Tether settings and their chips
// in the top bar (built, styled, toggled, dragged to a new order), the
// Customize Tags sheet, the preview's tag chip, and the tags a selected
// row's folder brings with it.
#include <QLineEdit>
#include <QMouseEvent>

#include "app/mainwindow/main_window.h"
#include "app/mainwindow/window_widgets.h"
#include "base/qt/qt_text.h"
#include "base/text.h"
#include "kit/button.h"
#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/layer.h"
#include "kit/text_field.h"
#include "kit/theme.h"
#include "kit/views.h"

using namespace orvanta::window_widgets;

namespace {

// The orvantaTag property ties a chip to a position in _host.tags(), so after a change in order or
// count the chips have to be rebuilt, not just restyled. The geometry starts empty and there is no
// label yet; layout and the restyle methods supply them.
OrvantaSuffixChip* makeChip(QWidget* parent, int index, bool on, OrvantaMainWindow* owner, std::weak_ptr<int> alive) {
  auto* chip = new OrvantaSuffixChip(parent);
  chip->setGeometry(0, 0, 0, 0);
  OrvantaLayer* l = OrvantaLayer::of(chip);
  l->paintsItself = true;
  l->cornerRadius = 10;
  chip->setDragOwner(owner, std::move(alive));
  chip->setProperty("orvantaTag", index);
  chip->setChecked(on);
  return chip;
}

// A null button gives -1, but one without the property reads as 0, since an invalid QVariant
// converts to that; pass only chips from makeChip.
int tagIndexOf(const QAbstractButton* b) { return b ? b->property("orvantaTag").toInt() : -1; }

}  // namespace

void OrvantaMainWindow::rebuildSuffixButtons() {
  for (OrvantaSuffixChip* b : _suffixButtons) delete b;
  _suffixButtons.clear();
  const auto tags = _host.tags();
  // Without a settings area the buttons go on the top panel; with neither, the list stays empty.
  QWidget* parent = _settingsContent ? _settingsContent : _topPanel;
  if (parent)
    for (std::size_t i = 0; i < tags.size() && i < kOrvantaMaxTags; ++i) {
      OrvantaSuffixChip* b = makeChip(parent, int(i), tags[i].on, this, _alive);
      b->show();
      _suffixButtons.push_back(b);
    }
  restyleSuffixButtons();
  rebuildSuffixBarChips();
  refreshSuffixChip();
  _host.layoutSettingsContent();
}

void OrvantaMainWindow::rebuildSuffixBarChips() {
  for (OrvantaSuffixChip* b : _suffixBarChips) delete b;
  _suffixBarChips.clear();
  if (!_topPanel) return;
  const auto tags = _host.tags();
  for (std::size_t i = 0; i < tags.size() && i < kOrvantaMaxTags; ++i) {
    OrvantaSuffixChip* b = makeChip(_topPanel, int(i), tags[i].on, this, _alive);
    b->setVisible(false);  // the layout shows the chips when there is room
    _suffixBarChips.push_back(b);
  }
  restyleSuffixBarChips();
}

void OrvantaMainWindow::restyleSuffixButtons() {
  // Leaves the checked state alone, unlike restyleSuffixBarChips, so callers that change tag
  // states set it on these buttons themselves.
  const auto tags = _host.tags();
  for (OrvantaSuffixChip* b : _suffixButtons) {
    const int i = tagIndexOf(b);
    if (i < 0 || i >= int(tags.size())) continue;
    const auto& t = tags[size_t(i)];
    // The refresh decides whether the button is enabled; styling keeps it.
    styleButton(b, std_to_ns(t.label), t.on ? OrvantaTheme::greenColor() : OrvantaTheme::grayColor(), b->isEnabled());
    b->setToolTip(QStringLiteral("Appends \"%1\" to the folder name when on").arg(std_to_ns(t.suffix)));
  }
}

void OrvantaMainWindow::restyleSuffixBarChips() {
  const auto tags = _host.tags();
  for (OrvantaSuffixChip* b : _suffixBarChips) {
    const int i = tagIndexOf(b);
    // A chip whose index lies past the end of the current tags is passed over; the next rebuild
    // replaces it.
    if (i < 0 || i >= int(tags.size())) continue;
    const auto& t = tags[size_t(i)];
    b->setChecked(t.on);
    // Tags are up to six letters: a long one is set smaller before it is cut.
    styleButtonToFit(b, std_to_ns(t.label), t.on ? OrvantaTheme::greenColor() : OrvantaTheme::grayColor(),
                     b->isEnabled(), kOrvantaTopBarChipWidth, 8.5, 10);
    b->setToolTip(qs("Tag \"%1\" — click to toggle, drag to re-order (order = suffix order)").arg(std_to_ns(t.suffix)));
  }
}

// The chip's own checked state is the input, so the caller flips it first, as suffixChipMouseUp
// does. The tags are stored before any refresh because the restyle methods read them back from the
// host. Either kind of chip can arrive here, hence both groups are brought into line.
void OrvantaMainWindow::suffixToggled(OrvantaSuffixChip* chip) {
  auto tags = _host.tags();
  const int i = tagIndexOf(chip);
  if (!chip || i < 0 || i >= int(tags.size())) return;
  tags[size_t(i)].on = chip->isChecked();
  _host.setTags(tags);
  _host.refreshCounterDisplayForSelection();
  refreshSuffixChip();
  restyleSuffixButtons();
  for (OrvantaSuffixChip* b : _suffixButtons) {
    const int j = tagIndexOf(b);
    if (j >= 0 && j < int(tags.size())) b->setChecked(tags[size_t(j)].on);
  }
  restyleSuffixBarChips();
  // A row kept for the tagged folder itself becomes the selection.
  auto& rows = rowsOf(_host);
  // Rows are compared by their sanitized names. With "Set1" selected, if suffixedFolderNameFor
  // returns "Set1_FR" and such a row exists, it becomes the selection; otherwise the selection
  // stays.
  const long sel = _host.selectedRow();
  if (sel >= 0 && sel < long(rows.size()) && !rows[size_t(sel)].empty()) {
    const std::string cleaned = sanitize_filename(rows[size_t(sel)][0]);
    const std::string target = _host.suffixedFolderNameFor(cleaned);
    if (target != cleaned)
      for (long r = 0; r < long(rows.size()); ++r) {
        if (r == sel || rows[size_t(r)].empty() || sanitize_filename(rows[size_t(r)][0]) != target) continue;
        _host.selectedRow() = r;
        applySearchFilter();
        selectModelRowIfVisible(r, true);
        break;
      }
  }
  _host.updatePathLabels();
  // Suffixes join in tag order, so "_FR" before "_BW" reads "_FR_BW".
  std::string enabled;
  for (const auto& t : tags)
    if (t.on) enabled += t.suffix;
  _host.setStatus(enabled.empty()
                      ? QStringLiteral("No suffix active: photos save to plain name folders.")
                      : QStringLiteral("Suffix active: photos save to folders tagged \"%1\" (see Next: in the info line).")
                            .arg(std_to_ns(enabled)),
                  QStringLiteral("neutral"));
}

// Only prepares the state; whether the press becomes a drag or a click is settled by the later
// move and release. Resetting first leaves no old drag behind when the press is turned away below.
void OrvantaMainWindow::suffixChipMouseDown(OrvantaSuffixChip* chip, QMouseEvent* event) {
  _chipDrag.reset();
  _chipDragGroup.clear();
  const std::vector<OrvantaSuffixChip*>* group = nullptr;
  if (std::find(_suffixBarChips.begin(), _suffixBarChips.end(), chip) != _suffixBarChips.end()) group = &_suffixBarChips;
  else if (std::find(_suffixButtons.begin(), _suffixButtons.end(), chip) != _suffixButtons.end()) group = &_suffixButtons;
  if (!group || chip->isHidden()) return;
  std::vector<OrvantaChipSlot> places;
  for (OrvantaSuffixChip* c : *group)
    if (!c->isHidden()) {
      places.push_back({double(c->x()), double(c->width())});
      _chipDragGroup.push_back(c);
    }
  // The index counts in the whole group, the places only visible chips, so the two match as long
  // as hidden chips come last. suffixChipMouseUp also uses this index for the tag list.
  const auto index = std::size_t(std::find(group->begin(), group->end(), chip) - group->begin());
  if (index >= places.size()) {
    _chipDragGroup.clear();
    return;
  }
  // Positions are taken in the parent's coordinates, as the chip moves during the drag and its own
  // coordinates move with it.
  _chipDrag.emplace(index, chip->mapToParent(event->position()).x(), std::move(places));
}

void OrvantaMainWindow::suffixChipMouseDragged(OrvantaSuffixChip* chip, QMouseEvent* event) {
  if (!_chipDrag) return;
  // Remembered before moveTo, so the change from press to drag is noticed and the chip is raised
  // at that moment only.
  const bool was = _chipDrag->dragging();
  _chipDrag->moveTo(chip->mapToParent(event->position()).x());
  if (!_chipDrag->dragging()) return;
  if (!was) chip->raise();  // above its neighbours while it travels
  // Each step places the whole group, not just the chip under the mouse; y is kept.
  const auto xs = _chipDrag->positions();
  for (std::size_t i = 0; i < _chipDragGroup.size() && i < xs.size(); ++i)
    _chipDragGroup[i]->move(int(std::lround(xs[i])), _chipDragGroup[i]->y());
}

void OrvantaMainWindow::suffixChipMouseUp(OrvantaSuffixChip* chip, QMouseEvent* event) {
  if (!_chipDrag) return;
  _chipDrag->moveTo(chip->mapToParent(event->position()).x());
  // Copied out and cleared first, so the toggle or rebuild below runs with no drag in progress.
  const OrvantaChipDrag drag = *_chipDrag;
  _chipDrag.reset();
  _chipDragGroup.clear();
  // A press that did not become a drag is a click; the checked state is flipped here because
  // suffixToggled reads it from the chip.
  if (!drag.dragging()) {
    chip->setChecked(!chip->isChecked());
    suffixToggled(chip);
    return;
  }
  const std::size_t target = drag.targetSlot();
  auto tags = _host.tags();
  // Removing first and then inserting at the target works in both directions: A, B, C with index 0
  // and target 2 becomes B, C, then B, C, A; index 2 and target 0 gives C, A, B. The target is
  // below the old size, so after the erase it is at most the end.
  if (target != drag.index() && target < tags.size() && drag.index() < tags.size()) {
    OrvantaSuffixTag moved = tags[drag.index()];
    tags.erase(tags.begin() + long(drag.index()));
    tags.insert(tags.begin() + long(target), moved);
    _host.setTags(tags);
    rebuildSuffixButtons();
    _host.refreshCounterDisplayForSelection();
    _host.updatePathLabels();
  }
  // The layout puts the chips back on their places.
  layoutUI();
}

void OrvantaMainWindow::manageSuffixes() {
  const auto old = _host.tags();
  auto* accessory = new QWidget();
  accessory->resize(360, 116);
  auto heading = [&](const QString& text, double x, double w) {
    OrvantaLabel* l = label(text, accessory, orvanta_bold_system_font(11), orvanta_theme_help());
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    orvanta_set_frame(l, QRectF(x, 96, w, 16));
  };
  heading(QStringLiteral("Button label (≤%1)").arg(kOrvantaTagLabelMax), 4, 150);
  heading(QStringLiteral("Folder suffix (≤%1)").arg(kOrvantaTagSuffixMax), 168, 180);
  std::vector<std::pair<QLineEdit*, QLineEdit*>> fields;
  // One y per row, so the array needs at least kOrvantaMaxTags entries.
  const double ys[] = {60, 30, 0};
  // Each slot gets its fields, filled or not, so the blank rows are where new tags are typed.
  for (std::size_t i = 0; i < kOrvantaMaxTags; ++i) {
    auto* name = new QLineEdit(accessory);
    name->setValidator(new OrvantaMaxLengthFormatter(uint(kOrvantaTagLabelMax), name));
    name->setPlaceholderText(QStringLiteral("label"));
    orvanta_set_frame(name, QRectF(4, ys[i], 150, 24));
    auto* suffix = new QLineEdit(accessory);
    suffix->setValidator(new OrvantaMaxLengthFormatter(uint(kOrvantaTagSuffixMax), suffix));
    suffix->setPlaceholderText(QStringLiteral("_suffix"));
    orvanta_set_frame(suffix, QRectF(168, ys[i], 180, 24));
    if (i < old.size()) {
      name->setText(std_to_ns(old[i].label));
      suffix->setText(std_to_ns(old[i].suffix));
    }
    fields.emplace_back(name, suffix);
  }
  // Tab: label 0, suffix 0, label 1, ... and back to label 0.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    QWidget::setTabOrder(fields[i].first, fields[i].second);
    QWidget::setTabOrder(fields[i].second, fields[(i + 1) % fields.size()].first);
  }
  const QString message =
      qs("Up to %1 tags. Each has a short button label (max %2 characters) and the text added to the folder name "
         "(max %3, e.g. label “FR”, suffix “_FR”). Leave a label blank to remove it.")
          .arg(kOrvantaMaxTags)
          .arg(kOrvantaTagLabelMax)
          .arg(kOrvantaTagSuffixMax);
  const long answer = _host.runSheetWithTitle(QStringLiteral("Customize Tags"), message,
                                              {QStringLiteral("Save"), QStringLiteral("Cancel")}, -1, accessory);
  std::vector<std::pair<std::string, std::string>> rows;
  // The texts are copied out before the accessory goes, as the line edits are its children and are
  // deleted with it.
  for (const auto& [name, suffix] : fields) rows.emplace_back(ns_to_std(name->text()), ns_to_std(suffix->text()));
  delete accessory;
  // Only an answer of 1000 stores the rows; with any other the tags stay as they were.
  if (answer != 1000) return;
  _host.setTags(orvantaTagsFromSheet(rows, old));
  rebuildSuffixButtons();
  layoutUI();
}

void OrvantaMainWindow::refreshSuffixChip() {
  if (!_suffixTagChip) return;
  QStringList labels;
  // A tag that is on but has no label is left out, and with no label to show the chip is hidden.
  // Labels "FR" and "BW" show as "FR · BW".
  for (const auto& t : _host.tags())
    if (t.on && !t.label.empty()) labels << std_to_ns(t.label);
  if (labels.isEmpty()) {
    _suffixTagChip->hide();
  } else {
    _suffixTagChip->setText(labels.join(qs(" · ")));
    _suffixTagChip->setToolTip(qs("Active capture tag — new photos file into this tagged folder"));
    _suffixTagChip->show();
  }
  layoutFormatTags();
}

void OrvantaMainWindow::adoptTagsFromSelectedRow() {
  auto next = orvantaAdoptTags(rowsOf(_host), _host.selectedRow(), _host.tagSuffixes(), _host.tagStates(),
                               [this](std::string_view n, std::set<std::string>* c) { return _host.orvantaBaseName(n, c); });
  // No result leaves the tag states and the display untouched.
  if (!next) return;
  // Stored before restyling, which reads the tags from the host. Only on and off states are set
  // here, so the chips are restyled and not rebuilt.
  _host.setTagStates(*next);
  restyleSuffixButtons();
  restyleSuffixBarChips();
  const auto tags = _host.tags();
  // restyleSuffixBarChips has already set the checked state of the bar chips; the settings buttons
  // need it done here.
  for (OrvantaSuffixChip* b : _suffixButtons) {
    const int j = tagIndexOf(b);
    if (j >= 0 && j < int(tags.size())) b->setChecked(tags[size_t(j)].on);
  }
  refreshSuffixChip();
  _host.updatePathLabels();
}
