/*
 * Builds small self-painted widgets, a length-capping validator and the Settings holders directly
 * on Qt events. Colour and image setters store their value and ask for a repaint; the paint
 * handlers then work out positions afresh from that state and the current size, so no layout is
 * cached. Input leaves through callbacks, which may be unset and are checked before the call. The
 * root view also listens to its top-level window through an event filter, which has to move when
 * its parent changes.
 */
#include "kit/views.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QTimer>
#include <cmath>

#include "kit/geometry.h"
#include "base/qt/qt_text.h"

// ---- max length ----

QString OrvantaMaxLengthFormatter::stringForObjectValue(const QVariant& v) {
  // A variant of another type is not converted: the number 42 gives an empty string, not "42".
  return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

// QLineEdit drops an edit that is judged Invalid and keeps the old text, which is how a paste is
// refused whole. With a cap of 5, "abcde" passes and "abcdef" does not.
QValidator::State OrvantaMaxLengthFormatter::validate(QString& input, int&) const {
  return isPartialStringValid(input) ? Acceptable : Invalid;
}

// ---- drop zone ----

OrvantaDropZone::OrvantaDropZone(QWidget* parent) : QWidget(parent) {
  setAcceptDrops(true);
  setCursor(Qt::PointingHandCursor);
}

QString OrvantaDropZone::bodyText() {
  return orvantaLinuxWords(QStringLiteral(
      "Click to import a CSV\n\nor drag a CSV file here\n\nor paste names with  ⌘V"));
}

QStringList OrvantaDropZone::acceptedPaths(const QList<QUrl>& urls) {
  QStringList out;
  for (const QUrl& u : urls) {
    // Checked first because toLocalFile has no usable path for a web address.
    if (!u.isLocalFile()) continue;
    const QString path = u.toLocalFile();
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("csv") || ext == QLatin1String("txt")) out << path;
  }
  return out;
}

// The handler sees only the kept paths, so dropping a.csv with b.png passes on a.csv alone. False
// means nothing was kept, no handler is set, or the handler itself refused.
bool OrvantaDropZone::performDrop(const QList<QUrl>& urls) {
  const QStringList paths = acceptedPaths(urls);
  if (paths.isEmpty() || !onDropPaths_) return false;
  return onDropPaths_(paths);
}

void OrvantaDropZone::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF inset = QRectF(rect()).adjusted(16, 16, -16, -16);
  QPen pen(border_ ? border_.color() : QColor(Qt::gray), 2);
  // With a pen 2 wide, 4 and 3 pen widths give dashes of 8 and gaps of 6.
  pen.setDashPattern({8.0 / 2, 6.0 / 2});  // Qt dashes count in pen widths
  pen.setDashOffset(0);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(inset, 12, 12);

  const QColor tc = text_ ? text_.color() : orvanta_theme_help().color();
  const QFont title = orvanta_bold_system_font(17);
  const QFont body = orvanta_system_font(13);
  QFontMetricsF tf(title), bf(body);
  const QString t = titleText();
  // Empty strings between the paragraphs stay in the list, so blank lines take up a full body line
  // in both the height sum and the drawing loop.
  const QStringList lines = bodyText().split('\n');
  // The title and its two line breaks (an empty line in the title's font),
  // then the body, as one block centred in the inset rectangle.
  double h = 2 * tf.height();
  for (int i = 0; i < lines.size(); ++i) h += bf.height();
  double y = inset.top() + (inset.height() - h) / 2;
  p.setPen(tc);
  p.setFont(title);
  p.drawText(QRectF(inset.left(), y, inset.width(), tf.height()), Qt::AlignHCenter | Qt::AlignVCenter, t);
  // Steps over the title and the empty line below it, matching the two title heights counted in h.
  y += 2 * tf.height();
  p.setFont(body);
  for (int i = 0; i < lines.size(); ++i) {
    p.drawText(QRectF(inset.left(), y, inset.width(), bf.height()), Qt::AlignHCenter | Qt::AlignVCenter, lines[i]);
    y += bf.height();
  }
}

void OrvantaDropZone::mouseReleaseEvent(QMouseEvent* e) {
  QWidget::mouseReleaseEvent(e);
  if (onClick_) onClick_();
}

// Qt sends the later move and drop events only if the enter is accepted. The file types are not
// looked at until the drop.
void OrvantaDropZone::dragEnterEvent(QDragEnterEvent* e) {
  e->setDropAction(Qt::CopyAction);
  e->accept();
}

void OrvantaDropZone::dragMoveEvent(QDragMoveEvent* e) {
  e->setDropAction(Qt::CopyAction);
  e->accept();
}

void OrvantaDropZone::dropEvent(QDropEvent* e) {
  const QList<QUrl> urls = e->mimeData() ? e->mimeData()->urls() : QList<QUrl>();
  // The handler's answer decides whether the drag source is told that the copy took place.
  if (performDrop(urls)) {
    e->setDropAction(Qt::CopyAction);
    e->accept();
  } else {
    e->ignore();
  }
}

// ---- spinner ----

OrvantaSpinner::OrvantaSpinner(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
  timer_->setInterval(80);
  connect(timer_, &QTimer::timeout, this, &OrvantaSpinner::advance);
  setVisible(false);
}

void OrvantaSpinner::startAnimation() {
  timer_->start();
  setVisible(true);
}

// The step is kept, so a spinner that stays visible freezes in place and a restart goes on from
// there.
void OrvantaSpinner::stopAnimation() {
  timer_->stop();
  if (hidesWhenStopped_) setVisible(false);
}

bool OrvantaSpinner::isAnimating() const { return timer_->isActive(); }

// Turning this on hides an idle spinner at once; turning it off does not bring a hidden one back.
void OrvantaSpinner::setHidesWhenStopped(bool on) {
  hidesWhenStopped_ = on;
  if (on && !isAnimating()) setVisible(false);
}

void OrvantaSpinner::advance() {
  step_ = (step_ + 1) % 12;
  update();
}

void OrvantaSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = std::min(width(), height());
  const QPointF c = QRectF(rect()).center();
  QColor col = color_ ? color_.color() : orvanta_theme_help().color();
  for (int i = 0; i < 12; ++i) {
    QColor k = col;
    k.setAlphaF(float(0.15 + 0.85 * ((i - step_ + 12) % 12) / 11.0));
    p.save();
    p.translate(c);
    p.rotate(i * 30.0);
    p.setPen(QPen(k, std::max(1.5, s / 10), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(0, -s * 0.22), QPointF(0, -s * 0.45));
    p.restore();
  }
}

// ---- image view ----

OrvantaImageView::OrvantaImageView(QWidget* parent) : QWidget(parent) {}

void OrvantaImageView::setImage(const QImage& img) {
  image_ = img;
  update();
}

// The smaller ratio wins so that both sides fit: 400x200 in 100x100 scales by 0.25 to 100x50,
// placed 25 down. An empty image or bounds gives an empty rectangle, which also avoids dividing by
// zero.
QRectF OrvantaImageView::fitRect(const QSizeF& img, const QRectF& b, bool up) {
  if (img.isEmpty() || b.isEmpty()) return {};
  double scale = std::min(b.width() / img.width(), b.height() / img.height());
  if (!up) scale = std::min(scale, 1.0);
  const QSizeF s = img * scale;
  return QRectF(b.left() + (b.width() - s.width()) / 2, b.top() + (b.height() - s.height()) / 2, s.width(),
                s.height());
}

void OrvantaImageView::paintEvent(QPaintEvent*) {
  if (image_.isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // Dividing by the pixel ratio gives the logical size, so a 200-pixel image at ratio 2 counts as
  // 100 wide.
  p.drawImage(fitRect(QSizeF(image_.size()) / image_.devicePixelRatio(), QRectF(rect()), upscale_), image_);
}

// ---- settings holders ----

OrvantaSettingsWindow::OrvantaSettingsWindow(QWidget* parent) : QWidget(parent, Qt::Window) {}

// Hiding sends no close event and keeps the widget and its contents for the next showing.
void OrvantaSettingsWindow::cancelOperation() { hide(); }

void OrvantaSettingsWindow::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape ||
      (e->key() == Qt::Key_Period && (e->modifiers() & Qt::ControlModifier))) {
    cancelOperation();
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

OrvantaSettingsRootView::OrvantaSettingsRootView(QWidget* parent) : QWidget(parent) {}

OrvantaSettingsRootView::~OrvantaSettingsRootView() {
  // observed_ is set only while this object is installed as that window's filter.
  if (observed_) observed_->removeEventFilter(this);
}

void OrvantaSettingsRootView::setOnGeometryChanged(std::function<void()> cb) { onGeometryChanged_ = std::move(cb); }

void OrvantaSettingsRootView::fire() {
  if (onGeometryChanged_) {
    // Runs a copy, so a handler may call setOnGeometryChanged without destroying the function that
    // is still executing.
    auto cb = onGeometryChanged_;
    cb();
  }
}

void OrvantaSettingsRootView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  fire();
}

void OrvantaSettingsRootView::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  fire();
}

void OrvantaSettingsRootView::windowChanged() {
  if (observed_) observed_->removeEventFilter(this);
  observed_ = nullptr;
  QWidget* w = window();
  // A widget without a parent is its own window; its own resize event already reports that case,
  // so nothing is observed.
  if (w && w != this) {
    observed_ = w;
    w->installEventFilter(this);
  }
  fire();
}

bool OrvantaSettingsRootView::event(QEvent* e) {
  // The base class handles the event first, so the callback sees the state after it.
  const bool r = QWidget::event(e);
  if (e->type() == QEvent::LayoutRequest) fire();
  if (e->type() == QEvent::ParentChange) windowChanged();
  return r;
}

bool OrvantaSettingsRootView::eventFilter(QObject* o, QEvent* e) {
  if (o == observed_ && e->type() == QEvent::Resize) fire();
  if (o == observed_ && e->type() == QEvent::Destroy) observed_ = nullptr;
  // Returning false lets the window go on to process its own events.
  return false;
}
