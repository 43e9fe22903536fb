#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "document/platform.h"
#include "workbench/scene_bounds.h"

class QProgressDialog;
class QTimer;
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
  // Runs document command `id` (CVarnekDoc::onCommand) on a thread of its own
  // and returns when it has ended (a command that only switches a mode or a
  // setting or shows a dialog runs here at once). Meanwhile this thread goes on serving the
  // windows: the views redraw and turn from what they last drew, the progress
  // window updates and can cancel, and what the command asks of the platform
  // (dialogs, file names, messages, refreshes) is done here while the command
  // waits for it. The caller keeps the document from being changed meanwhile
  // (CMainFrame disables its commands).
  void runCommand(int id);
  // From the start to the end of runCommand.
  bool running() const { return m_running; }
  // While running, whether the command is at work on the document, which must
  // then not be read (evaluation reorders set A in place, results replace the
  // mesh); false while it waits for this thread or is not running.
  bool documentBusy() const { return m_running && !m_parked; }
  // Asks the running command to stop at its next progress report.
  void cancelRun() { m_cancel = true; }
  // The extent of the document's objects; while the document is busy, as they
  // were when it was last readable.
  SceneBounds sceneBounds() const;
  // The progress window of the long work under way, once shown (after half a
  // second); null otherwise. It is not modal: the views stay usable.
  QProgressDialog* progressDialog() const { return m_progressDialog.get(); }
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

  // One long operation's progress as the command reports it, shown by the
  // progress window from this thread.
  struct ProgressState {
    std::mutex mutex;
    int depth = 0;  // operations under way
    std::string title;
    std::string unit;
    long long done = 0, total = 0;
    std::chrono::steady_clock::time_point start;
  };
  ProgressState& progressState() { return m_progress; }
  bool cancelRequested() const { return m_cancel; }
  // Shows, updates or closes the progress window after the state.
  void showProgress();

 private:
  QWidget* dialogParent() const;
  std::optional<std::string> askOpenFileNameHere();
  // Runs `work` on this thread: at once when called here, otherwise while the
  // calling command waits (the document can then be read and changed here).
  template <typename Work>
  auto onInterfaceThread(Work&& work) -> decltype(work());
  void whileParked(const std::function<void()>& work, std::exception_ptr& error);
  // The views build what they draw now, for their frames while the document
  // is busy (CVarnekView::prepareForRun).
  void prepareViews(bool coarse = true);

  CMainFrame& m_mainFrame;
  QString m_name;
  std::vector<CVarnekView*> m_views;
  std::optional<std::string> m_nextOpen;
  std::optional<std::string> m_lastOpened;
  int m_waitDepth = 0;
  int m_command = 0;
  bool m_running = false;
  bool m_parked = false;
  std::atomic<bool> m_cancel = false;
  SceneBounds m_runBounds;
  QElapsedTimer m_runClock;
  ProgressState m_progress;
  QTimer* m_progressTimer = nullptr;
  std::unique_ptr<QProgressDialog> m_progressDialog;
  int m_lastFlatCommand;
  std::unique_ptr<CVarnekDoc> m_doc;
  std::unique_ptr<CMovementWindow> m_movementWindow;
};

}  // namespace varnek
