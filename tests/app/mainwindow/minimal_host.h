/*
 * Serves a window under test with a row list and a selection handed out by reference, so changes
 * land in this object where a test can read them, while names pass through as they are and saves,
 * tag states and status texts are dropped.
 */
#pragma once
// The least host a main window builds with: rows and a selection, no tags.
#include <QString>
#include <set>
#include <string>
#include <vector>

#include "app/mainwindow/main_window_host.h"

class MinimalHost : public OrvantaMainWindowHost {
 public:
  std::vector<OrvantaDisplayRow> _rows;
  // Starts at -1, which is no index into _rows.
  long _selected = -1;
  std::vector<OrvantaDisplayRow>& rows() override { return _rows; }
  long& selectedRow() override { return _selected; }
  std::vector<std::string> tagSuffixes() const override { return {}; }
  std::vector<std::string> tagLabels() const override { return {}; }
  std::vector<bool> tagStates() const override { return {}; }
  void setTagStates(const std::vector<bool>&) override {}
  // The set is neither read nor filled, so a null pointer works here.
  std::string orvantaBaseName(std::string_view name, std::set<std::string>*) const override { return std::string(name); }
  std::string suffixedFolderNameFor(const std::string& cleaned) const override { return cleaned; }
  std::string plainNameFromEditedValue(const std::string& e) const override { return e; }
  void saveGridToDisk() override {}
  QString targetDir() const override { return {}; }
  void setStatus(const QString&, const QString&) override {}
};
