#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/progress.h"
#include "document/parameter_dialogs.h"

namespace varnek {

// What the document's commands need from the program that hosts them: the
// workbench, the command line and the tests' scripted host each implement it.
// Everything runs on the one thread that runs the commands.
class Platform {
 public:
  // Filter text of the file dialogs.
  static constexpr const char* kFileFilter = "All files(*.*)|*.*||";

  virtual ~Platform() = default;

  // === Modal dialogs
  // Shows the record's dialog loaded from its fields. On OK the host stores the
  // edited values into the record and returns true; on Cancel it returns false
  // and leaves the record untouched. ("Time & Evaluation" has only OK.)
  virtual bool runDialog(CTimeEvaluationDlg& dialog) = 0;
  virtual bool runDialog(CPolygonizationDlg& dialog) = 0;
  virtual bool runDialog(CBooleanOperationDlg& dialog) = 0;
  virtual bool runDialog(CMorphingDlg& dialog) = 0;
  virtual bool runDialog(CBoundaryDetectionDlg& dialog) = 0;
  virtual bool runDialog(CFunctionPropertiesDlg& dialog) = 0;
  // A host without this dialog runs the command with the record as it is.
  virtual bool runDialog(CNormalEstimationDlg& dialog) {
    (void)dialog;
    return true;
  }

  // Shows the modeless Movement dialog and returns at once. Its APPLY and OK
  // store the entered values into the record and act on dialog.m_doc
  // (CVarnekDoc::PreviewMovement, CVarnekDoc::ApplyMovement).
  virtual void showMovementDialog(CMovementDlg& dialog) = 0;

  // === Files
  // Asks for a file to read or a name to write; the full path, or nothing when
  // the user cancelled. No default name or extension.
  virtual std::optional<std::string> askOpenFileName() = 0;
  virtual std::optional<std::string> askSaveFileName() = 0;
  // Asks for the name of a file to export to, offering one filter per format
  // ("PLY mesh (*.ply)"); the path and the index of the filter chosen, or -1
  // when the host has no filters (the name's extension then decides).
  struct ExportChoice {
    std::string path;
    int filter = -1;
  };
  virtual std::optional<ExportChoice> askExportFileName(const std::vector<std::string>& filters) {
    (void)filters;
    std::optional<std::string> path = askSaveFileName();
    if (!path) return std::nullopt;
    return ExportChoice{*path, -1};
  }
  // `path` exists and is about to be replaced; true lets the command write it.
  virtual bool confirmOverwrite(const std::string& path) = 0;

  // === Window
  // Replaces the caption of the active document window.
  virtual void setCaption(const std::string& text) = 0;
  // Makes the document's first view render now.
  virtual void refreshView() = 0;

  // === Long work
  virtual void beginWaitCursor() {}
  virtual void endWaitCursor() {}
  // Progress with a way to cancel for one long operation, ended when the
  // object is destroyed. A host without a progress display may return null.
  virtual std::unique_ptr<Progress> beginProgress(const std::string& title) {
    (void)title;
    return nullptr;
  }

  // === Errors
  // One failure of a command, in words the user understands ("bunny.pwn:
  // record 12 of the points: not a number"). The document stays usable.
  virtual void reportError(const std::string& text) = 0;
  // A command did its work, but its result needs a word: Polygonize traced
  // no surface. Shown like an error unless the host says otherwise.
  virtual void reportNotice(const std::string& text) { reportError(text); }
};

}  // namespace varnek
