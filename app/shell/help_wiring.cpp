/*
 * Supplies the help windows with the application's fonts, theme colours, version and Settings
 * sections; the facts are handed over as a function, not as a finished value.
 */
#include "app/shell/help_wiring.h"

#include "kit/geometry.h"
#include "kit/theme.h"
#include "app/shell/settings_sections.h"
#include "platform/bundle/bundle.h"

OrvantaHelpStyle orvanta_help_kit_style() {
  OrvantaHelpStyle s;
  s.font = [](double points, QFont::Weight weight) { return orvanta_system_font(points, weight); };
  s.color = [](const QString& name) {
    for (const OrvantaColor& c : {orvanta_theme_ink(), OrvantaTheme::brandTextColor()})
      if (c.name() == name) return c.color();
    // An unknown name gives an invalid colour, which isValid() tells apart from black.
    return QColor();
  };
  return s;
}

OrvantaHelpFacts orvanta_help_facts() {
  return {QString::fromStdString(orvanta::bundle::shortVersion()), settingsSectionList()};
}

std::unique_ptr<OrvantaHelp> orvanta_make_help() {
  return std::make_unique<OrvantaHelp>(orvanta_help_kit_style(), orvanta_help_facts);
}
