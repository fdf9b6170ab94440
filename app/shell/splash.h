#pragma once
#include <QImage>
#include <QString>
#include <QWidget>

class QLabel;

// The launch splash: a borderless rounded blue card with the mark, the name,
// the tagline and the version, floating above other windows.
class OrvantaSplashWindow : public QWidget {
 public:
  // mark may be null: then the texts move up.
  OrvantaSplashWindow(const QImage& mark, const QString& tagline, const QString& displayVersion);

  QLabel* markView() const { return _mark; }
  QLabel* titleLabel() const { return _title; }
  QLabel* taglineLabel() const { return _tagline; }
  QLabel* versionLabel() const { return _version; }

  // The mark as a template image: its shape in white.
  static QImage whiteTemplate(const QImage& image);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QLabel* _mark = nullptr;
  bool _rounded = true;  // square without a compositor: transparent corners would show black
  QLabel* _title = nullptr;
  QLabel* _tagline = nullptr;
  QLabel* _version = nullptr;
};
