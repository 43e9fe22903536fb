#include "workbench/main_frame.h"

#include <QAction>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "document/varnek_doc.h"
#include "workbench/qt_platform.h"
#include "workbench/varnek_view.h"

namespace varnek {

namespace {

constexpr const char* kSettingsOrganisation = "Local AppWizard-Generated Applications";
constexpr const char* kSettingsApplication = "MPU";
constexpr const char* kRecentGroup = "Recent File List";
constexpr int kRecentCount = 4;

struct HiddenCommand {
  int id;
  const char* name;
};
// Document commands without a menu item of their own.
constexpr HiddenCommand kHiddenCommands[] = {
    {command::kBoundaryDetection, "Boundary detection"},
    {command::kReadPointsB, "Read set B"},
    {command::kBooleanOperation, "Boolean operation"},
    {command::kMorphing, "Morphing"},
    {command::kSmoothNormals, "Smooth normals by level"},
    {command::kRayTrace, "Ray-traced image"},
    {command::kMovement, "Movement"},
    {command::kBooleanPointSets, "Boolean of point sets"},
    {command::kWritePointsA, "Write set A"},
    {command::kWritePointsB, "Write set B"},
    {command::kLevelReport, "Level report"},
};

}  // namespace

// === Document window

CChildFrame::CChildFrame(QtPlatform& host, QWidget* parent) : QMdiSubWindow(parent), m_host(host) {
  setAttribute(Qt::WA_DeleteOnClose);
  m_view = new CVarnekView(host.document(), host, this);
  setWidget(m_view);
  setFocusProxy(m_view);
  resize(640, 480);
}

CChildFrame::~CChildFrame() {
  // The view unregisters from the document before the document may go.
  delete m_view;
  m_view = nullptr;
  m_host.mainFrame().frameClosing(this);
}

void CChildFrame::setCommandCaption(const QString& text) {
  m_commandCaption = true;
  setWindowTitle(text);
}

// === About box

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("dialog100"));
  setWindowTitle(QStringLiteral("About Varnek"));
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
  row->addWidget(icon);
  row->addWidget(new QLabel(QStringLiteral("Varnek Version 1.0"), this));
  layout->addLayout(row);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("control1"));
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

// === Main window

CMainFrame::CMainFrame(bool experiments) {
  setWindowTitle(QStringLiteral("MPU"));
  m_mdi = new QMdiArea(this);
  setCentralWidget(m_mdi);
  resize(1024, 768);
  buildMenus(experiments);
  loadRecentFiles();
  updateRecentActions();
  updateMenuBar();
  connect(m_mdi, &QMdiArea::subWindowActivated, this, [this] {
    updateMenuBar();
    updateTitles();
  });
}

CMainFrame::~CMainFrame() { closeAllDocuments(); }

void CMainFrame::closeAllDocuments() {
  m_closing = true;
  // Also the windows already closed but not yet deleted: every view goes
  // before the document it shows.
  for (CChildFrame* frame : m_mdi->findChildren<CChildFrame*>()) delete frame;
  m_hosts.clear();
}

QAction* CMainFrame::makeAction(int id, const QString& text, QObject* owner) {
  auto* action = new QAction(text, owner);
  action->setData(id);
  connect(action, &QAction::triggered, this, [this, id] { onCommand(id); });
  if (!m_actions.count(id)) m_actions[id] = action;
  return action;
}

QAction* CMainFrame::action(int id) const {
  auto it = m_actions.find(id);
  return it == m_actions.end() ? nullptr : it->second;
}

void CMainFrame::buildMenus(bool experiments) {
  QAction* newDoc = makeAction(command::kNew, QStringLiteral("&New\tCtrl+N"), this);
  newDoc->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  QAction* exitApp = makeAction(command::kExit, QStringLiteral("E&xit"), this);
  m_recentPlaceholder = makeAction(command::kRecentFile, QStringLiteral("Recent File"), this);
  m_recentPlaceholder->setEnabled(false);
  for (int i = 0; i < kRecentCount; ++i) {
    auto* recent = new QAction(this);
    recent->setData(command::kRecentFile + i);
    connect(recent, &QAction::triggered, this, [this, i] { onCommand(command::kRecentFile + i); });
    m_recentActions.push_back(recent);
  }
  auto addRecent = [this](QMenu* menu) {
    menu->addAction(m_recentPlaceholder);
    for (QAction* a : m_recentActions) menu->addAction(a);
  };

  // Accelerators without menu items: Ctrl+O opens from either bar, Ctrl+S has
  // nothing to save (the document keeps no content of its own).
  QAction* openKey = makeAction(command::kOpenPwnFile, QStringLiteral("Open"), this);
  openKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  QAction* saveKey = makeAction(command::kSave, QStringLiteral("Save"), this);
  saveKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  addAction(openKey);
  addAction(saveKey);
  addAction(newDoc);
  // The menu items are looked up by command: the items win over the keys.
  m_actions.erase(command::kOpenPwnFile);

  // Bar without a document window.
  auto* file0 = new QMenu(QStringLiteral("&File"), this);
  file0->addAction(newDoc);
  file0->addSeparator();
  addRecent(file0);
  file0->addSeparator();
  file0->addAction(exitApp);
  m_noDocumentMenus.push_back(file0);

  // Bar with a document window.
  auto* file = new QMenu(QStringLiteral("&File"), this);
  file->addAction(makeAction(command::kOpenPwnFile, QStringLiteral("Open pwn file"), this));
  file->addSeparator();
  file->addAction(makeAction(command::kSaveMesh, QStringLiteral("Save mesh"), this));
  file->addSeparator();
  addRecent(file);
  file->addSeparator();
  file->addAction(newDoc);
  file->addAction(makeAction(command::kClose, QStringLiteral("&Close"), this));
  file->addSeparator();
  file->addAction(exitApp);

  auto* edit = new QMenu(QStringLiteral("&Edit"), this);
  edit->addAction(makeAction(command::kPolygonize, QStringLiteral("Polygonize"), this));
  edit->addAction(makeAction(command::kMpuSettings, QStringLiteral("MPU settings"), this));
  // Ours: Polygonize keeps to where the points back the surface. A document
  // setting, so the item shows the active document's state.
  edit->addSeparator();
  QAction* trim = makeAction(command::kTrimToData, QStringLiteral("Trim to data"), this);
  trim->setCheckable(true);
  trim->setChecked(true);
  edit->addAction(trim);
  connect(edit, &QMenu::aboutToShow, this, [this, trim] {
    if (CChildFrame* frame = activeFrame()) trim->setChecked(frame->host().document().m_trimToData);
  });

  auto* visual = new QMenu(QStringLiteral("Visualization"), this);
  visual->addAction(makeAction(command::kPoint, QStringLiteral("Point"), this));
  visual->addAction(makeAction(command::kFlatShading, QStringLiteral("Flat Shading"), this));
  visual->addAction(makeAction(command::kWireframe, QStringLiteral("Wireframe"), this));
  visual->addAction(makeAction(command::kSmoothShadingByGradient,
                               QStringLiteral("Smooth Shading by Gradient"), this));
  visual->addAction(makeAction(command::kFlatShadingByGradient,
                               QStringLiteral("Flat Shading by Gradient"), this));

  auto* window = new QMenu(QStringLiteral("&Window"), this);
  window->addAction(makeAction(command::kNewWindow, QStringLiteral("&New Window"), this));
  window->addAction(makeAction(command::kCascade, QStringLiteral("&Cascade"), this));
  window->addAction(makeAction(command::kTile, QStringLiteral("&Tile"), this));
  window->addAction(makeAction(command::kArrangeIcons, QStringLiteral("&Arrange Icons"), this));

  auto* info = new QMenu(QStringLiteral("Infomation"), this);
  info->addAction(makeAction(command::kTime, QStringLiteral("Time"), this));

  m_documentMenus = {file, edit, visual, window, info};

  if (experiments) {
    // Every command without a menu item, by number.
    QAction* about =
        makeAction(command::kAbout, QStringLiteral("%1 About Varnek").arg(command::kAbout), this);
    auto* experimentsNoDoc = new QMenu(QStringLiteral("Experiments"), this);
    experimentsNoDoc->addAction(about);
    m_noDocumentMenus.push_back(experimentsNoDoc);
    m_experimentsMenu = new QMenu(QStringLiteral("Experiments"), this);
    for (const HiddenCommand& c : kHiddenCommands)
      m_experimentsMenu->addAction(makeAction(
          c.id, QStringLiteral("%1 %2").arg(c.id).arg(QString::fromLatin1(c.name)), this));
    m_experimentsMenu->addSeparator();
    m_experimentsMenu->addAction(about);
    m_documentMenus.push_back(m_experimentsMenu);
  }
}

void CMainFrame::updateMenuBar() {
  if (m_closing) return;
  const bool hasDocument = !m_mdi->subWindowList().isEmpty();
  if (hasDocument == m_hasDocumentMenus && !menuBar()->actions().isEmpty()) return;
  m_hasDocumentMenus = hasDocument;
  menuBar()->clear();
  for (QMenu* menu : hasDocument ? m_documentMenus : m_noDocumentMenus) menuBar()->addMenu(menu);
}

// === Recent files

void CMainFrame::loadRecentFiles() {
  QSettings settings(QString::fromLatin1(kSettingsOrganisation),
                     QString::fromLatin1(kSettingsApplication));
  settings.beginGroup(QString::fromLatin1(kRecentGroup));
  m_recent.clear();
  for (int i = 1; i <= kRecentCount; ++i) {
    const QString path = settings.value(QStringLiteral("File%1").arg(i)).toString();
    if (!path.isEmpty()) m_recent.push_back(path);
  }
}

void CMainFrame::saveRecentFiles() const {
  QSettings settings(QString::fromLatin1(kSettingsOrganisation),
                     QString::fromLatin1(kSettingsApplication));
  settings.beginGroup(QString::fromLatin1(kRecentGroup));
  for (int i = 1; i <= kRecentCount; ++i) {
    const QString key = QStringLiteral("File%1").arg(i);
    if (i <= m_recent.size())
      settings.setValue(key, m_recent[i - 1]);
    else
      settings.remove(key);
  }
}

void CMainFrame::addRecentFile(const QString& path) {
  m_recent.removeAll(path);
  m_recent.prepend(path);
  while (m_recent.size() > kRecentCount) m_recent.removeLast();
  saveRecentFiles();
  updateRecentActions();
}

void CMainFrame::removeRecentFile(const QString& path) {
  if (m_recent.removeAll(path) == 0) return;
  saveRecentFiles();
  updateRecentActions();
}

void CMainFrame::updateRecentActions() {
  m_recentPlaceholder->setVisible(m_recent.isEmpty());
  for (int i = 0; i < kRecentCount; ++i) {
    QAction* a = m_recentActions[i];
    if (i < m_recent.size()) {
      QString shown = m_recent[i];
      a->setText(
          QStringLiteral("&%1 %2").arg(i + 1).arg(shown.replace(u'&', QStringLiteral("&&"))));
      a->setVisible(true);
    } else {
      a->setVisible(false);
    }
  }
}

// === Documents and windows

CChildFrame* CMainFrame::addFrame(QtPlatform& host) {
  auto* frame = new CChildFrame(host);
  m_mdi->addSubWindow(frame);
  frame->show();
  m_mdi->setActiveSubWindow(frame);
  frame->view()->setFocus();
  updateMenuBar();
  updateTitles();
  return frame;
}

CChildFrame* CMainFrame::newDocument() {
  auto host = std::make_unique<QtPlatform>(*this, QStringLiteral("MPU%1").arg(++m_documentNumber));
  QtPlatform& h = *host;
  m_hosts.push_back(std::move(host));
  return addFrame(h);
}

void CMainFrame::newWindow() {
  if (CChildFrame* frame = activeFrame()) addFrame(frame->host());
}

CChildFrame* CMainFrame::activeFrame() const {
  if (auto* frame = qobject_cast<CChildFrame*>(m_mdi->currentSubWindow())) return frame;
  const auto list = m_mdi->subWindowList(QMdiArea::ActivationHistoryOrder);
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (auto* frame = qobject_cast<CChildFrame*>(*it)) return frame;
  return nullptr;
}

std::vector<CChildFrame*> CMainFrame::frames() const {
  std::vector<CChildFrame*> result;
  for (QMdiSubWindow* w : m_mdi->subWindowList())
    if (auto* frame = qobject_cast<CChildFrame*>(w)) result.push_back(frame);
  return result;
}

void CMainFrame::frameClosing(CChildFrame* frame) {
  (void)frame;
  if (m_closing) return;
  // After the frame is gone: documents without windows go with it.
  QTimer::singleShot(0, this, [this] {
    dropUnusedHosts();
    updateMenuBar();
    updateTitles();
  });
}

void CMainFrame::dropUnusedHosts() {
  std::erase_if(m_hosts, [](const std::unique_ptr<QtPlatform>& h) { return h->views().empty(); });
}

void CMainFrame::updateTitles() {
  if (m_closing) return;
  const std::vector<CChildFrame*> all = frames();
  for (const auto& host : m_hosts) {
    std::vector<CChildFrame*> mine;
    for (CChildFrame* f : all)
      if (&f->host() == host.get()) mine.push_back(f);
    for (size_t k = 0; k < mine.size(); ++k) {
      if (mine[k]->hasCommandCaption()) continue;
      mine[k]->setWindowTitle(
          mine.size() == 1 ? host->name() : QStringLiteral("%1:%2").arg(host->name()).arg(k + 1));
    }
  }
  CChildFrame* active = activeFrame();
  setWindowTitle(active ? QStringLiteral("MPU - %1").arg(active->host().name())
                        : QStringLiteral("MPU"));
}

void CMainFrame::arrangeIcons() {
  // Minimised windows in a row along the bottom of the area.
  int x = 0;
  const int bottom = m_mdi->viewport()->height();
  for (QMdiSubWindow* w : m_mdi->subWindowList()) {
    if (!w->isMinimized()) continue;
    w->move(x, bottom - w->height());
    x += w->width();
  }
}

bool CMainFrame::openFileIn(CChildFrame& frame, const QString& path) {
  m_mdi->setActiveSubWindow(&frame);
  QtPlatform& host = frame.host();
  host.answerNextOpen(QFile::encodeName(path).toStdString());
  host.commandStarted();
  host.document().onCommand(command::kOpenPwnFile);
  host.commandEnded();
  updateTitles();
  if (host.document().lastOutcome() != CommandOutcome::done) return false;
  addRecentFile(path);
  return true;
}

bool CMainFrame::openFile(const QString& path) {
  CChildFrame* frame = newDocument();
  if (openFileIn(*frame, path)) return true;
  // Nothing was read: the new window goes again, as if never opened.
  frame->close();
  return false;
}

void CMainFrame::runDocumentCommand(int id) {
  CChildFrame* frame = activeFrame();
  if (!frame) return;
  QtPlatform& host = frame->host();
  host.commandStarted();
  host.document().onCommand(id);
  host.commandEnded();
  if (id == command::kOpenPwnFile && host.document().lastOutcome() == CommandOutcome::done &&
      host.lastOpened())
    addRecentFile(QFile::decodeName(QByteArray::fromStdString(*host.lastOpened())));
  updateTitles();
}

void CMainFrame::onCommand(int id) {
  switch (id) {
    case command::kNew:
      newDocument();
      return;
    case command::kOpenPwnFile:
      if (activeFrame()) {
        runDocumentCommand(id);
      } else {
        // The standard open without a document: read the file as set A of a new one.
        const QString path = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                          QStringLiteral("All files(*.*)"), nullptr,
                                                          QFileDialog::DontUseNativeDialog);
        if (!path.isEmpty()) openFile(path);
      }
      return;
    case command::kSave:
      return;
    case command::kClose:
      // Closes the document: every window on it.
      if (CChildFrame* frame = activeFrame()) {
        QtPlatform* host = &frame->host();
        for (CChildFrame* f : frames())
          if (&f->host() == host) f->close();
      }
      return;
    case command::kNewWindow:
      newWindow();
      return;
    case command::kCascade:
      m_mdi->cascadeSubWindows();
      return;
    case command::kTile:
      m_mdi->tileSubWindows();
      return;
    case command::kArrangeIcons:
      arrangeIcons();
      return;
    case command::kAbout: {
      CAboutDlg about(this);
      about.exec();
      return;
    }
    case command::kExit:
      close();
      return;
    default:
      break;
  }
  if (id >= command::kRecentFile && id < command::kRecentFile + kRecentCount) {
    const int index = id - command::kRecentFile;
    if (index < m_recent.size()) {
      const QString path = m_recent[index];
      if (!openFile(path)) removeRecentFile(path);
    }
    return;
  }
  runDocumentCommand(id);
}

void CMainFrame::closeEvent(QCloseEvent* e) {
  // Nothing is ever modified, so nothing is asked: every window goes.
  closeAllDocuments();
  e->accept();
}

}  // namespace varnek
