#pragma once
// The choosers of a folder or a list file: a few words as the window's title
// (a window manager cuts a long one in its middle), the question's sentence
// inside the dialog, above its folders. Qt's own dialog, so the sentence has
// a place in it.
#include <QFileDialog>
#include <QString>

struct OrvantaFolderQuestion {
  QString title;     // a few words: "Choose Backup Folder"
  QString message;   // the sentence inside; empty for none
  QString prompt;    // the choose button's title; empty for the dialog's own
  QString startDir;  // empty for the dialog's own
  bool canCreate = true;
};

// The dialog, not yet shown: folders only, one of them.
QFileDialog* orvantaFolderDialog(const OrvantaFolderQuestion& q, QWidget* parent = nullptr);
// A list file of the filter's kinds, one of them.
QFileDialog* orvantaFileDialog(const OrvantaFolderQuestion& q, const QString& filter, QWidget* parent = nullptr);

// Runs the dialog: the chosen path, empty when it was cancelled.
QString orvantaChoose(QFileDialog* dialog);
QString orvantaChooseFolder(const OrvantaFolderQuestion& q, QWidget* parent = nullptr);
QString orvantaChooseFile(const OrvantaFolderQuestion& q, const QString& filter, QWidget* parent = nullptr);
