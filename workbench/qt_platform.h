#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/platform.h"

class QWidget;

namespace varnek {

class CVarnekDoc;
class CVarnekView;
class CMainFrame;
class CMovementWindow;

// Filters of the open-file dialogs: all files first, then the point formats.
QString openFileFilters();

// The workbench's side of the document's platform: one per document. It owns
// the document and its movement tool, knows the document's views (the first
// is the one commands refresh) and shows dialogs over the main window.
class QtPlatform : public QObject, public Platform {
  Q_OBJECT

 public:
  // `name` is the document's title ("MPU1").
  QtPlatform(CMainFrame& mainFrame, const QString& name);
  ~QtPlatform() override;

  CVarnekDoc& document() { return *m_doc; }
  CMainFrame& mainFrame() { return m_mainFrame; }
  const QString& name() const { return m_name; }

  // Views register themselves for their lifetime, in creation order.
  void addView(CVarnekView* view);
  void removeView(CVarnekView* view);
  const std::vector<CVarnekView*>& views() const { return m_views; }
  float firstViewFieldOfView() const;
  // Gives `path` as the answer to the next open-file question instead of
  // showing the file dialog (recent files, the command line, the open of the
  // main window without a document).
  void answerNextOpen(const std::string& path) { m_nextOpen = path; }
  // The file the last open-file question was answered with, if any.
  const std::optional<std::string>& lastOpened() const { return m_lastOpened; }
  // After every command, also one that stopped without refreshing: evaluating
  // a function reorders its point set, so no view may keep arrays built from it.
  void commandEnded();
  // Between the two command `id` is running and may be reordering point sets.
  void commandStarted(int id = 0) {
    m_commandRunning = true;
    m_command = id;
  }
  bool commandRunning() const { return m_commandRunning; }
  // Which of the two flat-shading commands gave the document its mode 0 last.
  int lastFlatCommand() const { return m_lastFlatCommand; }
  void setLastFlatCommand(int id) { m_lastFlatCommand = id; }
  // The file dialog filter of command `id`: the formats it reads or writes
  // first, then every file.
  static QString fileFilter(int id);

  // === Platform
  bool runDialog(CTimeEvaluationDlg& dialog) override;
  bool runDialog(CPolygonizationDlg& dialog) override;
  bool runDialog(CBooleanOperationDlg& dialog) override;
  bool runDialog(CMorphingDlg& dialog) override;
  bool runDialog(CBoundaryDetectionDlg& dialog) override;
  bool runDialog(CFunctionPropertiesDlg& dialog) override;
  bool runDialog(CNormalEstimationDlg& dialog) override;
  void showMovementDialog(CMovementDlg& dialog) override;
  std::optional<std::string> askOpenFileName() override;
  std::optional<std::string> askSaveFileName() override;
  std::optional<ExportChoice> askExportFileName(const std::vector<std::string>& filters) override;
  bool confirmOverwrite(const std::string& path) override;
  void setCaption(const std::string& text) override;
  void refreshView() override;
  void beginWaitCursor() override;
  void endWaitCursor() override;
  std::unique_ptr<Progress> beginProgress(const std::string& title) override;
  void reportError(const std::string& text) override;

  CMovementWindow* movementWindow() { return m_movementWindow.get(); }

 private:
  QWidget* dialogParent() const;

  CMainFrame& m_mainFrame;
  QString m_name;
  std::vector<CVarnekView*> m_views;
  std::optional<std::string> m_nextOpen;
  std::optional<std::string> m_lastOpened;
  int m_waitDepth = 0;
  bool m_commandRunning = false;
  int m_command = 0;
  int m_lastFlatCommand;
  std::unique_ptr<CVarnekDoc> m_doc;
  std::unique_ptr<CMovementWindow> m_movementWindow;
};

}  // namespace varnek
