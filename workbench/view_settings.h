#pragma once

#include <QColor>
#include <QString>

namespace varnek {

// How every view draws, beside its first look (the defaults), kept in the
// workbench's settings file between runs.
struct ViewSettings {
  float pointSize = 2;  // pixels
  QColor background = Qt::white;
  // Set B (and its movement preview) in a warm colour of its own, so that it
  // stands apart from set A; off draws it as set A.
  bool colourSetB = true;
  // Folder of the last file opened or saved, where file dialogs start.
  QString lastFolder;

  void load();
  void save() const;
};

}  // namespace varnek
