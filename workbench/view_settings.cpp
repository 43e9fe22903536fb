/*
 * Copies the view settings to and from a QSettings store, where load() and save() must agree on
 * the organisation, application, group and key names or saved values are not found again.
 */
#include "workbench/view_settings.h"

#include <QSettings>

namespace varnek {

namespace {

constexpr const char* kGroup = "Workbench";

}  // namespace

void ViewSettings::load() {
  QSettings settings(QStringLiteral("Local AppWizard-Generated Applications"),
                     QStringLiteral("MPU"));
  settings.beginGroup(QString::fromLatin1(kGroup));
  // A fresh object supplies the fallbacks, so the start values stay defined only in the struct.
  const ViewSettings defaults;
  bool ok = false;
  // Text that is no number clears ok; "abc", 0.5 and 65 all give the default, while 1 and 64 are
  // kept.
  const float size = settings.value(QStringLiteral("PointSize"), defaults.pointSize).toFloat(&ok);
  // A hand-edited file may hold anything: out of range means the default.
  pointSize = ok && size >= 1 && size <= 64 ? size : defaults.pointSize;
  // A missing or unparsable colour is invalid here and becomes the default.
  const QColor colour(settings.value(QStringLiteral("Background")).toString());
  background = colour.isValid() ? colour : defaults.background;
  colourSetB = settings.value(QStringLiteral("ColourSetB"), defaults.colourSetB).toBool();
  lastFolder = settings.value(QStringLiteral("LastFolder")).toString();
}

void ViewSettings::save() const {
  QSettings settings(QStringLiteral("Local AppWizard-Generated Applications"),
                     QStringLiteral("MPU"));
  settings.beginGroup(QString::fromLatin1(kGroup));
  settings.setValue(QStringLiteral("PointSize"), pointSize);
  // name() gives #rrggbb without alpha, so a translucent colour is loaded back opaque.
  settings.setValue(QStringLiteral("Background"), background.name());
  settings.setValue(QStringLiteral("ColourSetB"), colourSetB);
  settings.setValue(QStringLiteral("LastFolder"), lastFolder);
}

}  // namespace varnek
