// Renders the kit's controls in the light and the dark look to PNG files,
// for the documentation: orvanta_kit_gallery <output folder>.
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QStandardItemModel>

#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/layer.h"
#include "kit/sheets.h"
#include "kit/switch.h"
#include "kit/table_view.h"
#include "kit/views.h"

// Places each control by hand at fixed coordinates, with no layout, so the pictures keep the same
// arrangement. The caller owns the returned window; the card, the model, the table and the sheet
// have it as parent or ancestor and go with it.
static QWidget* buildGallery() {
  auto* w = new QWidget;
  w->resize(980, 560);
  OrvantaTheme::styleCardView(w, OrvantaTheme::appBackgroundColor());
  // Set after styleCardView, so that the window gets the flat edge of a background instead of a
  // card's corners and border.
  OrvantaLayer::of(w)->cornerRadius = 0;
  OrvantaLayer::of(w)->borderWidth = 0;

  auto* card = new QWidget(w);
  card->setGeometry(16, 16, 460, 250);
  OrvantaTheme::styleCardView(card, {});
  OrvantaLabel* title = makeLabel("Buttons", card);
  title->setFont(orvanta_semibold_system_font(15));
  title->setGeometry(16, 12, 300, 22);
  OrvantaLabel* help = makeLabel("Filled, secondary, destructive, disabled and hovered", card);
  help->setTextColor(orvanta_theme_help());
  help->setGeometry(16, 34, 420, 18);
  struct B {
    const char* t;
    OrvantaColor c;
    bool enabled, hover;
  } bs[] = {{"Accept and Continue", OrvantaTheme::brandColor(), true, false},
            {"Decline and Quit", OrvantaTheme::grayColor(), true, false},
            {"Delete", OrvantaTheme::redColor(), true, false},
            {"Start", OrvantaTheme::greenColor(), true, false},
            {"Export", OrvantaTheme::grayColor(), false, false},
            {"Hovered", OrvantaTheme::brandColor(), true, true}};
  // x and y are a running position inside the card, carried on from the buttons to the icons, the
  // glyphs and the switches.
  int x = 16, y = 64;
  for (const auto& b : bs) {
    OrvantaButton* btn = makeButton(b.t, {}, card);
    styleButton(btn, b.t, b.c, b.enabled);
    // Measured after styling, since the title and look decide the hint; short titles still get 92.
    const int bw = std::max(92, btn->sizeHint().width());
    // 444 is the card's width of 460 less the margin of 16. A button 150 wide at x = 300 would end
    // at 450, so it starts a new row at 16, 42 further down.
    if (x + bw > 444) {
      x = 16;
      y += 42;
    }
    btn->setGeometry(x, y, bw, 30);
    // No pointer is over the window when it is drawn, so the hovered look has to be set by hand.
    if (b.hover) btn->simulateHover(true);
    x += bw + 10;
  }
  y += 48;
  x = 16;
  for (const char* sym : {"folder.badge.plus", "sun.max.fill", "moon.fill", "gearshape.fill", "cloud", "mic.fill"}) {
    OrvantaButton* ib = makeButton("", {}, card);
    styleIconButton(ib, sym, "?", {}, true);
    ib->setGeometry(x, y, 36, 36);
    x += 46;
  }
  for (bool accent : {false, true}) {
    OrvantaButton* gb = makeButton("", {}, card);
    styleCardGlyphButton(gb, accent ? "pause.fill" : "arrow.clockwise", "", OrvantaTheme::primaryTextColor(), accent);
    // A glyph of 22 beside icons of 36 needs 7 above it to sit in the middle of their row.
    gb->setGeometry(x + 6, y + 7, 22, 22);
    x += 34;
  }
  auto* sOff = new OrvantaGreenSwitch(card);
  // Six icons of 46 and two glyphs of 34 bring x from 16 to 360, so both switches span 370 to 410,
  // one above the other.
  sOff->setGeometry(x + 10, y + 7, 40, 22);
  auto* sOn = new OrvantaGreenSwitch(card);
  sOn->setOn(true);
  sOn->setGeometry(x + 10, y + 7 + 28, 40, 22);

  auto* field = new QLineEdit(card);
  field->setGeometry(16, 204, 200, 30);
  field->setPlaceholderText("Search names");
  styleTextFieldBox(field);
  auto* fit = new OrvantaFitCell(card);
  fit->setFont(orvanta_bold_system_font(16));
  fit->setText("A long value shrunk to fit its card");
  fit->setTextColor(orvanta_theme_ink());
  fit->setGeometry(230, 204, 200, 30);

  auto* dz = new OrvantaDropZone(w);
  dz->setGeometry(16, 280, 460, 264);
  dz->setBorderColor(OrvantaTheme::softBorderColor());
  dz->setTextColor(orvanta_theme_help());
  OrvantaTheme::styleCardView(dz, {});

  auto* model = new QStandardItemModel(8, 3, w);
  const char* names[] = {"Anna Berg", "Ben Carter", "Chloé Dubois", "Dev Patel", "Emma Fox", "Finn Gray",
                         "Grace Hill", "Hugo Ito"};
  for (int r = 0; r < 8; ++r) {
    model->setItem(r, 0, new QStandardItem(QString::fromUtf8(names[r])));
    model->setItem(r, 1, new QStandardItem(r % 3 == 0 ? "★" : ""));
    model->setItem(r, 2, new QStandardItem(QString::number(r * 7 % 23)));
  }
  model->setHorizontalHeaderLabels({"File Name", "Marker", "Captured"});
  auto* table = new OrvantaTableView(w);
  table->setModel(model);
  table->setGeometry(492, 16, 472, 250);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->verticalHeader()->hide();
  table->setShowGrid(false);
  table->setColumnWidth(1, 70);
  table->setColumnWidth(2, 80);
  // Given after the widths of 70 and 80, from which the first column's share follows.
  table->setColumnIdentifiers({"col0", "marker", "count"});
  // The look is asked once, here, and the palette below also holds plain colours, so the dark
  // setting must be in place before this function runs.
  table->setOrvantaSelectionColor(OrvantaColor::fixed(
      OrvantaTheme::isDarkMode() ? QColor::fromRgbF(1, 1, 1, 0.07f) : QColor::fromRgbF(0, 0, 0, 0.05f)));
  QPalette tp = table->palette();
  tp.setColor(QPalette::Base, OrvantaTheme::cardBackgroundColor().color());
  tp.setColor(QPalette::Text, orvanta_theme_ink().color());
  table->setPalette(tp);
  table->selectRow(2);

  OrvantaSheetWindow* sheet = OrvantaSheets::buildSheetWithTitle(
      "Delete Dev Patel?", "The person's folder and its 12 photos stay on disk.", {"Delete", "Cancel"}, 0, nullptr);
  // Built but not run: as a plain child instead of a window of its own, the sheet is part of what
  // grabbing w draws.
  sheet->setParent(w, Qt::Widget);
  sheet->move(492 + (472 - sheet->width()) / 2, 290);
  OrvantaLayer::of(sheet)->borderWidth = 1;
  OrvantaLayer::of(sheet)->borderColor = OrvantaTheme::softBorderColor();
  OrvantaLayer::of(sheet)->cornerRadius = 10;
  return w;
}

int main(int argc, char** argv) {
  // Must come before QApplication, whose constructor picks the platform plugin. A value already in
  // the environment is kept.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(out);
  orvanta_kit_set_resources_dir(ORVANTA_SOURCE_DIR "/resources");
  for (bool dark : {false, true}) {
    orvanta_theme_set_application_dark(dark);
    QWidget* g = buildGallery();
    g->show();
    // Lets the pending layout and paint events run before the picture is taken.
    QCoreApplication::processEvents();
    const QString path = out + (dark ? "/kit-dark.png" : "/kit-light.png");
    // A file that cannot be written ends the run with 1, so a failed light picture also means no
    // dark one.
    if (!g->grab().save(path)) return 1;
    delete g;
  }
  return 0;
}
