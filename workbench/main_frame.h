#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QStringList>
#include <map>
#include <memory>
#include <vector>

#include "workbench/view_settings.h"

class QAction;
class QLabel;
class QMdiArea;
class QMenu;

namespace varnek {

class CVarnekView;
class QtPlatform;

// Application commands, beside the document's (document/varnek_doc.h).
namespace command {
constexpr int kNew = 57600;
constexpr int kClose = 57602;
constexpr int kSave = 57603;
constexpr int kRecentFile = 57616;  // first recent-file entry; the others follow
constexpr int kNewWindow = 57648;
constexpr int kArrangeIcons = 57649;
constexpr int kCascade = 57650;
constexpr int kTile = 57651;
constexpr int kAbout = 57664;
constexpr int kExit = 57665;
}  // namespace command

// Frame of one document window: one view on one document.
class CChildFrame : public QMdiSubWindow {
  Q_OBJECT

 public:
  CChildFrame(QtPlatform& host, QWidget* parent = nullptr);
  ~CChildFrame() override;

  QtPlatform& host() { return m_host; }
  CVarnekView* view() { return m_view; }
  // Closing the window of a document whose command is running stops the
  // command and closes the window when it has ended.
  bool closePending() const { return m_closePending; }
  // A caption set by a command stays until the next command replaces it.
  void setCommandCaption(const QString& text);
  bool hasCommandCaption() const { return m_commandCaption; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  QtPlatform& m_host;
  CVarnekView* m_view;
  bool m_commandCaption = false;
  bool m_closePending = false;
};

// "About Varnek".
class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

// The main window: document windows in an MDI area, the menu bar of the
// document commands while a document window is open and the short one while
// none is, the recent-file list of 4 entries kept in the settings.
class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  // `experiments` adds a menu with every command that has no menu item.
  explicit CMainFrame(bool experiments = false);
  ~CMainFrame() override;

  QMdiArea* mdiArea() { return m_mdi; }
  // The menus of the bar without and with a document window.
  const std::vector<QMenu*>& noDocumentMenus() const { return m_noDocumentMenus; }
  const std::vector<QMenu*>& documentMenus() const { return m_documentMenus; }
  // The action that sends `id` (the first one, where two menus share it).
  QAction* action(int id) const;
  QMenu* experimentsMenu() const { return m_experimentsMenu; }
  // The workbench's own items beside the document commands.
  QMenu* viewMenu() const { return m_viewMenu; }
  QAction* fitToViewAction() const { return m_fitToView; }
  QAction* resetViewAction() const { return m_resetView; }
  QAction* colourSetBAction() const { return m_colourSetB; }

  // Point size, background and the other settings every view draws with.
  const ViewSettings& viewSettings() const { return m_viewSettings; }
  void setViewSettings(const ViewSettings& settings);
  // Where file dialogs start; `file` opened or saved makes its folder the next start.
  QString lastFolder() const { return m_viewSettings.lastFolder; }
  void rememberFolderOf(const QString& file);

  // The status bar: counts and box of the active document, its last run's
  // time and the time of the active view's last frame.
  void updateStatus();
  void viewDrawn(CVarnekView* view, double milliseconds);
  // While `host`'s command is at work: how long it has been, in the run field.
  void showRunning(QtPlatform* host, double seconds);
  QLabel* statusField(const QString& name) const;
  // Writes the active view as a PNG picture `factor` times its size; false
  // (after reporting the file and the reason) when it cannot.
  bool saveViewImage(const QString& path, int factor);

  // Runs command `id` the way its menu item or accelerator does. While a
  // document command runs, only the commands that change no document
  // (arranging the windows, About, Exit) are carried out.
  void onCommand(int id);
  // The document whose command is running (QtPlatform::runCommand), or null.
  // Meanwhile the commands of every document are disabled.
  QtPlatform* runningHost() const { return m_runningHost; }
  // File New: a new empty document in a new window.
  CChildFrame* newDocument();
  // Reads `path` as set A of a new document, like "Open pwn file"; false
  // when it could not be read (the error was shown, no window stays open).
  bool openFile(const QString& path);
  // Reads `path` as set A of the document of `frame`.
  bool openFileIn(CChildFrame& frame, const QString& path);
  // A file dropped on the window: read into the active document, as Open
  // does, or into a new one when there is none.
  bool openDropped(const QString& path);

  // The active document window (the last one activated), or null.
  CChildFrame* activeFrame() const;
  std::vector<CChildFrame*> frames() const;
  QStringList recentFiles() const { return m_recent; }
  void addRecentFile(const QString& path);
  void removeRecentFile(const QString& path);

  // Called by a frame that is going away.
  void frameClosing(CChildFrame* frame);
  // The caption of the main window and the document windows follow the
  // documents and their windows.
  void updateTitles();

 protected:
  void closeEvent(QCloseEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  QAction* makeAction(int id, const QString& text, QObject* owner);
  void buildMenus(bool experiments);
  void updateMenuBar();
  void updateRecentActions();
  void loadRecentFiles();
  void saveRecentFiles() const;
  CChildFrame* addFrame(QtPlatform& host);
  void newWindow();
  void cascade();
  void arrangeIcons();
  void runDocumentCommand(int id);
  // Runs command `id` of `host`'s document beside the windows, its menu items
  // and keys disabled meanwhile, and closes what was closed during the run.
  void runHostCommand(QtPlatform& host, int id);
  void enableDocumentCommands(bool enabled);
  // After a command of `host`'s document: views of objects that were
  // replaced fit them when they would not be visible.
  struct ShownObjects {
    const void* a;
    const void* b;
    const void* mesh;
    bool operator==(const ShownObjects&) const = default;
  };
  static ShownObjects shownObjects(QtPlatform& host);
  void objectsMayHaveChanged(QtPlatform& host, const ShownObjects& before, bool opened);
  void buildViewMenu();
  void buildStatusBar();
  void updateModeChecks();
  void askSaveViewImage();
  void askPointSize();
  void askBackground();
  void showKeyboardAndMouse();
  void dropUnusedHosts();
  void closeAllDocuments();

  QMdiArea* m_mdi;
  std::map<int, QAction*> m_actions;
  std::vector<QMenu*> m_noDocumentMenus;
  std::vector<QMenu*> m_documentMenus;
  QMenu* m_experimentsMenu = nullptr;
  QMenu* m_viewMenu = nullptr;
  QAction* m_fitToView = nullptr;
  QAction* m_resetView = nullptr;
  QAction* m_colourSetB = nullptr;
  QMenu* m_helpMenu = nullptr;
  std::vector<QAction*> m_modeActions;  // the Visualization items, in menu order
  ViewSettings m_viewSettings;
  std::vector<QLabel*> m_statusFields;
  QAction* m_recentPlaceholder = nullptr;
  std::vector<QAction*> m_recentActions;
  QStringList m_recent;
  std::vector<std::unique_ptr<QtPlatform>> m_hosts;
  int m_documentNumber = 0;
  bool m_hasDocumentMenus = false;
  bool m_closing = false;
  QtPlatform* m_runningHost = nullptr;
  std::vector<QAction*> m_disabledForRun;
  bool m_closeAfterRun = false;
};

}  // namespace varnek
