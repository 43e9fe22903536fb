/*
 * Runs the main window: its two menu bars, status bar, recent files, dropped files and the
 * document windows in a QMdiArea. Menu items carry a command number to onCommand, which handles
 * window commands itself and sends the rest through runDocumentCommand to the active window's
 * host. While a command runs, m_runningHost is set, document commands are disabled and closing the
 * main window waits for the end. Hosts belong to m_hosts, and several windows can show one host; a
 * window and its view have to go before that host does. After a command, titles, status fields and
 * mode checks are brought up to date.
 */
#include "workbench/main_frame.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QInputDialog>
#include <QLabel>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "document/varnek_doc.h"
#include "reconstruction/watertight.h"
#include "workbench/qt_platform.h"
#include "workbench/scene_bounds.h"
#include "workbench/varnek_view.h"

namespace varnek {

namespace {

// The recent list is both read and written under these names; changing one would leave the lists
// users already have behind.
constexpr const char* kSettingsOrganisation = "Local AppWizard-Generated Applications";
constexpr const char* kSettingsApplication = "MPU";
constexpr const char* kRecentGroup = "Recent File List";
// Also the width of a command range: the recent items use kRecentFile to kRecentFile + 3, so a
// larger count needs the numbers after those to be free.
constexpr int kRecentCount = 4;

// A command number with the label the Experiments menu puts after it. The label is converted with
// fromLatin1, so keep it to plain ASCII.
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
  // An accepted close then deletes the window, and the destructor reports to frameClosing. Without
  // this a closed window would stay hidden in the area and its view would keep the host from being
  // dropped.
  setAttribute(Qt::WA_DeleteOnClose);
  m_view = new CVarnekView(host.document(), host, this);
  setWidget(m_view);
  // Focus given to the window is passed on to the view, so that keys reach it.
  setFocusProxy(m_view);
  resize(640, 480);
}

// The host has to be alive here, as it is used to reach the main window. Deleting the view by hand
// also settles the order: left to the child clean-up of the base class, it would go only after
// frameClosing had been called.
CChildFrame::~CChildFrame() {
  // The view unregisters from the document before the document may go.
  delete m_view;
  m_view = nullptr;
  m_host.mainFrame().frameClosing(this);
}

// A window whose host is at work refuses to close at first. The wish is kept in m_closePending,
// the run is asked to stop, and runHostCommand closes the window once the command has returned.
void CChildFrame::closeEvent(QCloseEvent* e) {
  if (m_host.running()) {
    m_closePending = true;
    m_host.cancelRun();
    e->ignore();
    return;
  }
  QMdiSubWindow::closeEvent(e);
}

// Gives the window a title that updateTitles leaves alone, where other windows get the document's
// name and number.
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
  // The accept role makes a click emit the box's accepted signal, connected below. A button added
  // by text keeps the label "OK", where a standard button would take a translated one.
  QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("control1"));
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

// === Main window

CMainFrame::CMainFrame(bool experiments) {
  setWindowTitle(QStringLiteral("MPU"));
  // Created before anything else, because buildStatusBar already reaches activeFrame through
  // updateStatus, and that asks the area for its windows.
  m_mdi = new QMdiArea(this);
  setCentralWidget(m_mdi);
  setAcceptDrops(true);
  resize(1024, 768);
  // Loaded before the menus are built: buildViewMenu takes the first check state of the set B
  // colour item from these settings.
  m_viewSettings.load();
  buildMenus(experiments);
  buildStatusBar();
  // Comes after buildMenus, since updateRecentActions writes into the actions made there.
  loadRecentFiles();
  updateRecentActions();
  updateMenuBar();
  // Connected last, when all the menus and labels the slot touches exist. The signal's window
  // argument is ignored, as it can be null; the updates ask activeFrame instead.
  connect(m_mdi, &QMdiArea::subWindowActivated, this, [this] {
    updateMenuBar();
    updateTitles();
    updateStatus();
  });
}

// Members are destroyed before the base class deletes the child widgets, so without this call the
// hosts would go while windows still refer to them. After a normal close there is nothing left to
// delete and the call does no harm.
CMainFrame::~CMainFrame() { closeAllDocuments(); }

void CMainFrame::closeAllDocuments() {
  // Deleting the windows calls frameClosing and may signal activations. The flag makes those
  // handlers return early instead of reading documents that are on their way out. It is not reset,
  // so the main window is finished after this.
  m_closing = true;
  // Also the windows already closed but not yet deleted: every view goes
  // before the document it shows.
  for (CChildFrame* frame : m_mdi->findChildren<CChildFrame*>()) delete frame;
  // Only now, with no window referring to a host any more.
  m_hosts.clear();
}

// Makes an action that sends `id` to onCommand and keeps the number as its data, where
// enableDocumentCommands looks for it. The first action made for a number is the one action()
// returns; later ones work but are not registered.
QAction* CMainFrame::makeAction(int id, const QString& text, QObject* owner) {
  auto* action = new QAction(text, owner);
  action->setData(id);
  connect(action, &QAction::triggered, this, [this, id] { onCommand(id); });
  if (!m_actions.count(id)) m_actions[id] = action;
  return action;
}

// Returns null for a number without an action. The recent file items are not registered, so
// kRecentFile gives the disabled placeholder.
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
  // Made without makeAction, so that they do not enter m_actions. Item i sends kRecentFile + i,
  // which onCommand turns back into an index of m_recent.
  for (int i = 0; i < kRecentCount; ++i) {
    auto* recent = new QAction(this);
    recent->setData(command::kRecentFile + i);
    connect(recent, &QAction::triggered, this, [this, i] { onCommand(command::kRecentFile + i); });
    m_recentActions.push_back(recent);
  }
  // Both File menus get the same action objects, so a single updateRecentActions changes both.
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
  // A shortcut works only while its action belongs to a widget. These two are in no menu, so the
  // main window itself holds them.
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
  file->addAction(makeAction(command::kExportMesh, QStringLiteral("Export mesh..."), this));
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
  edit->addSeparator();
  edit->addAction(makeAction(command::kPolygonizeSharp,
                             QStringLiteral("Polygonize with sharp features"), this));
  edit->addAction(
      makeAction(command::kEstimateNormals, QString::fromUtf8("Estimate normals\u2026"), this));
  // Ours: Polygonize keeps to where the points back the surface. A document
  // setting, so the item shows the active document's state.
  edit->addSeparator();
  QAction* trim = makeAction(command::kTrimToData, QStringLiteral("Trim to data"), this);
  trim->setCheckable(true);
  // Just the look until the menu first opens. A click goes through onCommand like that of any
  // other item, and the document holds the setting itself.
  trim->setChecked(true);
  edit->addAction(trim);
  // Read anew at each opening, because another document may be active by then. While a command is
  // at work on the document the check keeps its last state, so a member that may be changing is
  // not read.
  connect(edit, &QMenu::aboutToShow, this, [this, trim] {
    CChildFrame* frame = activeFrame();
    if (frame && !frame->host().documentBusy())
      trim->setChecked(frame->host().document().m_trimToData);
  });
  // Ours too: Polygonize does not refine cells below the points' noise.
  QAction* noiseFloor = makeAction(command::kNoiseFloor, QStringLiteral("Noise floor"), this);
  noiseFloor->setCheckable(true);
  noiseFloor->setChecked(true);
  edit->addAction(noiseFloor);
  connect(edit, &QMenu::aboutToShow, this, [this, noiseFloor] {
    CChildFrame* frame = activeFrame();
    if (frame && !frame->host().documentBusy())
      noiseFloor->setChecked(frame->host().document().m_noiseFloor);
  });
  // Ours too: Polygonize takes its grid size and error from the points'
  // spacing and noise in place of the dialog's Grid_Size and Max_Error.
  QAction* automatic =
      makeAction(command::kAutomaticResolution, QStringLiteral("Automatic resolution"), this);
  automatic->setCheckable(true);
  edit->addAction(automatic);
  connect(edit, &QMenu::aboutToShow, this, [this, automatic] {
    CChildFrame* frame = activeFrame();
    if (frame && !frame->host().documentBusy())
      automatic->setChecked(frame->host().document().m_automaticGridSize);
  });
  // Ours too: Polygonize closes the mesh into a solid, capping the holes.
  QAction* watertight = makeAction(command::kWatertight, QStringLiteral("Closed solid"), this);
  watertight->setCheckable(true);
  edit->addAction(watertight);
  connect(edit, &QMenu::aboutToShow, this, [this, watertight] {
    CChildFrame* frame = activeFrame();
    if (frame && !frame->host().documentBusy())
      watertight->setChecked(frame->host().document().m_watertight);
  });

  auto* visual = new QMenu(QStringLiteral("Visualization"), this);
  visual->addAction(makeAction(command::kPoint, QStringLiteral("Point"), this));
  visual->addAction(makeAction(command::kFlatShading, QStringLiteral("Flat Shading"), this));
  visual->addAction(makeAction(command::kWireframe, QStringLiteral("Wireframe"), this));
  visual->addAction(makeAction(command::kSmoothShadingByGradient,
                               QStringLiteral("Smooth Shading by Gradient"), this));
  visual->addAction(makeAction(command::kFlatShadingByGradient,
                               QStringLiteral("Flat Shading by Gradient"), this));
  // A check on the mode shown, and keys 1 to 5 in menu order.
  auto* modes = new QActionGroup(this);
  // Lets the group have no checked item, which a plainly exclusive group would refuse.
  // updateModeChecks needs that when there is no window or the mode has no item.
  modes->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (QAction* a : visual->actions()) {
    a->setCheckable(true);
    // The count before the push is the item's place: 0 gives Point the key 1, and 4 gives Flat
    // Shading by Gradient the key 5. Reordering the items changes the keys, and the text in
    // showKeyboardAndMouse has to follow.
    a->setShortcut(QKeySequence(Qt::Key_1 + static_cast<int>(m_modeActions.size())));
    modes->addAction(a);
    m_modeActions.push_back(a);
  }
  connect(visual, &QMenu::aboutToShow, this, &CMainFrame::updateModeChecks);

  auto* window = new QMenu(QStringLiteral("&Window"), this);
  window->addAction(makeAction(command::kNewWindow, QStringLiteral("&New Window"), this));
  window->addAction(makeAction(command::kCascade, QStringLiteral("&Cascade"), this));
  window->addAction(makeAction(command::kTile, QStringLiteral("&Tile"), this));
  window->addAction(makeAction(command::kArrangeIcons, QStringLiteral("&Arrange Icons"), this));

  auto* info = new QMenu(QStringLiteral("Infomation"), this);
  info->addAction(makeAction(command::kTime, QStringLiteral("Time"), this));

  // Has to run before the list below, which takes m_viewMenu.
  buildViewMenu();
  // The order here is the order on the bar, as updateMenuBar adds the menus from left to right.
  m_documentMenus = {file, edit, visual, m_viewMenu, window, info};

  m_helpMenu = new QMenu(QStringLiteral("&Help"), this);
  connect(m_helpMenu->addAction(QStringLiteral("&Keyboard and mouse")), &QAction::triggered, this,
          &CMainFrame::showKeyboardAndMouse);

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
  // Added after the experiments block, so that Help stays the last menu on both bars.
  m_noDocumentMenus.push_back(m_helpMenu);
  m_documentMenus.push_back(m_helpMenu);
}

// These items act on the active window directly instead of through onCommand. They carry no
// command number, which enableDocumentCommands reads as 0, so they stay enabled during a run.
void CMainFrame::buildViewMenu() {
  m_viewMenu = new QMenu(QStringLiteral("&View"), this);
  // Wraps a view method into a slot that looks for the active window at the moment of the click,
  // not when the menu is built, and does nothing when there is none.
  auto onView = [this](void (CVarnekView::*what)()) {
    return [this, what] {
      if (CChildFrame* frame = activeFrame()) (frame->view()->*what)();
    };
  };
  m_fitToView = m_viewMenu->addAction(QStringLiteral("&Fit to view"));
  m_fitToView->setShortcut(QKeySequence(Qt::Key_F));
  connect(m_fitToView, &QAction::triggered, this, onView(&CVarnekView::fitToView));
  m_resetView = m_viewMenu->addAction(QStringLiteral("&Reset view"));
  connect(m_resetView, &QAction::triggered, this, onView(&CVarnekView::resetView));
  m_viewMenu->addSeparator();
  connect(m_viewMenu->addAction(QStringLiteral("&Save view as image...")), &QAction::triggered,
          this, &CMainFrame::askSaveViewImage);
  m_viewMenu->addSeparator();
  connect(m_viewMenu->addAction(QStringLiteral("&Point size...")), &QAction::triggered, this,
          &CMainFrame::askPointSize);
  connect(m_viewMenu->addAction(QStringLiteral("&Background colour...")), &QAction::triggered, this,
          &CMainFrame::askBackground);
  m_colourSetB = m_viewMenu->addAction(QStringLiteral("Set B in its own &colour"));
  m_colourSetB->setCheckable(true);
  // Set before the signal is connected, so that start-up does not write the settings back.
  m_colourSetB->setChecked(m_viewSettings.colourSetB);
  connect(m_colourSetB, &QAction::toggled, this, [this](bool on) {
    ViewSettings s = m_viewSettings;
    s.colourSetB = on;
    setViewSettings(s);
  });
  // The keys work while the menu is not on the bar too (no document window:
  // they then do nothing).
  addAction(m_fitToView);
  addAction(m_resetView);
}

// === The workbench's own tools

void CMainFrame::setViewSettings(const ViewSettings& settings) {
  // Callers copy the current settings, change one field and hand the whole back; the result is
  // saved at once. It has to be stored before the check below is touched, since that may call this
  // method again.
  m_viewSettings = settings;
  m_viewSettings.save();
  // When the call comes from the item itself, the check already agrees. Otherwise setChecked emits
  // toggled, which enters this method once more with the stored settings; by then both sides match
  // and it goes no deeper.
  if (m_colourSetB->isChecked() != settings.colourSetB)
    m_colourSetB->setChecked(settings.colourSetB);
  for (CChildFrame* f : frames()) f->view()->update();
}

// Keeps the folder of a file that was opened or saved: "/data/a/x.pwn" gives "/data/a". An
// unchanged folder writes nothing, and the settings are changed directly because no view has to be
// redrawn for this.
void CMainFrame::rememberFolderOf(const QString& file) {
  const QString folder = QFileInfo(file).absolutePath();
  if (folder == m_viewSettings.lastFolder) return;
  m_viewSettings.lastFolder = folder;
  m_viewSettings.save();
}

void CMainFrame::askPointSize() {
  bool ok = false;
  // Accepts 1 to 64 pixels with one decimal; the last argument is the step of the arrows, 0.5.
  const double size =
      QInputDialog::getDouble(this, QStringLiteral("Point size"), QStringLiteral("Pixels:"),
                              m_viewSettings.pointSize, 1, 64, 1, &ok, Qt::WindowFlags(), 0.5);
  if (!ok) return;
  ViewSettings s = m_viewSettings;
  s.pointSize = static_cast<float>(size);
  setViewSettings(s);
}

void CMainFrame::askBackground() {
  const QColor colour =
      QColorDialog::getColor(m_viewSettings.background, this, QStringLiteral("Background colour"),
                             QColorDialog::DontUseNativeDialog);
  // Cancelling the dialog gives an invalid colour.
  if (!colour.isValid()) return;
  ViewSettings s = m_viewSettings;
  s.background = colour;
  setViewSettings(s);
}

void CMainFrame::askSaveViewImage() {
  CChildFrame* frame = activeFrame();
  if (!frame) return;
  CVarnekView* view = frame->view();
  bool ok = false;
  // The factor applies to both sides: 2 asks for 1280 x 960 from a view of 640 x 480.
  const int factor = QInputDialog::getInt(this, QStringLiteral("Save view as image"),
                                          QStringLiteral("Size, times the view's %1 x %2 pixels:")
                                              .arg(view->width())
                                              .arg(view->height()),
                                          1, 1, CVarnekView::kLargestImageFactor, 1, &ok);
  if (!ok) return;
  QFileDialog dialog(this, QStringLiteral("Save view as image"), lastFolder(),
                     QStringLiteral("PNG images (*.png)"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("png"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  saveViewImage(dialog.selectedFiles().front(), factor);
}

// Draws the active view enlarged by `factor` and writes it as a PNG, returning true once the
// picture stands at `path`. A failed drawing, write or rename puts its own text into `reason`, and
// all three end in the one warning at the bottom. The folder is remembered only on success.
bool CMainFrame::saveViewImage(const QString& path, int factor) {
  CChildFrame* frame = activeFrame();
  if (!frame) return false;
  const QImage image = frame->view()->renderImage(factor);
  QString reason;
  if (image.isNull()) {
    reason = QStringLiteral("the picture of %1 x %2 pixels could not be drawn")
                 .arg(frame->view()->width() * factor)
                 .arg(frame->view()->height() * factor);
  } else {
    // Written beside the file and renamed over it, so a failed write leaves
    // an existing picture as it was.
    QImageWriter writer(path + QStringLiteral(".part"), "png");
    if (writer.write(image)) {
      QFile::remove(path);
      if (QFile::rename(path + QStringLiteral(".part"), path)) {
        rememberFolderOf(path);
        return true;
      }
      reason = QStringLiteral("it cannot be replaced");
    } else {
      reason = writer.errorString();
    }
    QFile::remove(path + QStringLiteral(".part"));
  }
  QMessageBox::warning(this, QStringLiteral("MPU"),
                       QStringLiteral("Cannot write %1: %2").arg(path, reason));
  return false;
}

// The text is written by hand: its keys 1 to 5 have to match the order of the Visualization items
// in buildMenus.
void CMainFrame::showKeyboardAndMouse() {
  QMessageBox box(
      QMessageBox::NoIcon, QStringLiteral("Keyboard and mouse"),
      QStringLiteral("In the view:\n"
                     "  left drag\tturn the scene (1\u00b0 per 3 pixels of a step)\n"
                     "  right drag\tfield of view (down widens it)\n"
                     "  middle drag\tpan the picture\n"
                     "  wheel\tzoom about the centre\n"
                     "  double-click, F\tfit to view\n"
                     "  arrow keys\tslide along world x (left, right) and z (up, down)\n"
                     "  1 to 5\tPoint, Flat Shading, Wireframe, Smooth Shading by "
                     "Gradient, Flat Shading by Gradient\n"
                     "Ctrl+N new document, Ctrl+O open a pwn file."),
      QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("keyboardAndMouse"));
  box.exec();
}

// === Status bar

void CMainFrame::buildStatusBar() {
  // The object names are the keys statusField searches for, and the order is that on the bar.
  for (const char* name : {"setA", "setB", "mesh", "box", "run", "frame"}) {
    auto* label = new QLabel(this);
    label->setObjectName(QString::fromLatin1(name));
    label->setContentsMargins(4, 0, 12, 0);
    statusBar()->addWidget(label);
    m_statusFields.push_back(label);
  }
  updateStatus();
}

// Returns null for an unknown name. The callers here use the result unchecked, so each name they
// pass has to stand in the list in buildStatusBar.
QLabel* CMainFrame::statusField(const QString& name) const {
  for (QLabel* l : m_statusFields)
    if (l->objectName() == name) return l;
  return nullptr;
}

namespace {

// Four significant digits, with an exponent once the number needs more places: 3.14159 becomes
// "3.142" and 12345.6 becomes "1.235e+04".
QString number(double v) { return QString::number(v, 'g', 4); }

}  // namespace

// Fills the fields from the active window's document, apart from "frame", which viewDrawn sets.
// Without a window all of them are cleared. The check for empty fields covers calls made before
// buildStatusBar has run.
void CMainFrame::updateStatus() {
  if (m_closing || m_statusFields.empty()) return;
  CChildFrame* frame = activeFrame();
  if (!frame) {
    for (QLabel* l : m_statusFields) l->clear();
    return;
  }
  // A document a command is at work on keeps what was shown before.
  if (frame->host().documentBusy()) return;
  const CVarnekDoc& doc = frame->host().document();
  auto points = [](const char* name, const PointSet* set) {
    return set ? QStringLiteral("%1: %2 points").arg(QString::fromLatin1(name)).arg(set->count)
               : QStringLiteral("%1: none").arg(QString::fromLatin1(name));
  };
  statusField(QStringLiteral("setA"))->setText(points("A", doc.m_pointsA.get()));
  statusField(QStringLiteral("setB"))->setText(points("B", doc.m_pointsB.get()));
  QString mesh = QStringLiteral("Mesh: none");
  if (const PolygonMesh* m = doc.m_mesh.get()) {
    // Counts what the polygons give when split into fans: n corners make n - 2 triangles, so a
    // triangle and a quadrilateral count as 3. Polygons whose first index is negative are unset
    // and left out.
    long long triangles = 0;
    for (int i = 0; i < m->polygonCount; ++i)
      if (m->polygonSize(i) >= 3 && m->polygon(i)[0] >= 0) triangles += m->polygonSize(i) - 2;
    // A capped mesh also shows its caps' share of the area: m_lastCappedArea of 1.5 in
    // m_lastMeshArea of 60 reads "closed, 2.5 % capped".
    mesh = QStringLiteral("Mesh: %1 vertices, %2 triangles").arg(m->vertexCount).arg(triangles);
    // The same address could be a later mesh's: its area tells them apart.
    if (m == doc.m_cappedMesh && doc.m_lastMeshArea > 0 && meshArea(*m) == doc.m_lastMeshArea)
      mesh += QStringLiteral(", closed, %1 % capped")
                  .arg(number(100 * doc.m_lastCappedArea / doc.m_lastMeshArea));
  }
  statusField(QStringLiteral("mesh"))->setText(mesh);
  // Shown as the extents followed by the lowest corner: from (1, 2, 3) to (4, 6, 8) reads "3 x 4 x
  // 5 from (1, 2, 3)".
  const SceneBounds b = documentBounds(doc);
  statusField(QStringLiteral("box"))
      ->setText(b.empty ? QStringLiteral("Box: none")
                        : QStringLiteral("Box: %1 x %2 x %3 from (%4, %5, %6)")
                              .arg(number(b.max[0] - b.min[0]), number(b.max[1] - b.min[1]),
                                   number(b.max[2] - b.min[2]), number(b.min[0]), number(b.min[1]),
                                   number(b.min[2])));
  statusField(QStringLiteral("run"))
      ->setText(QStringLiteral("Run: %1 s").arg(doc.m_lastRunSeconds, 0, 'f', 3));
}

// Takes the drawing time of the active window's view only. Other windows redraw too, and their
// times would not belong to the document the remaining fields describe.
void CMainFrame::viewDrawn(CVarnekView* view, double milliseconds) {
  if (m_closing || m_statusFields.empty()) return;
  CChildFrame* frame = activeFrame();
  if (!frame || frame->view() != view) return;
  statusField(QStringLiteral("frame"))
      ->setText(QStringLiteral("Frame: %1 ms").arg(milliseconds, 0, 'f', 1));
}

// Compares hosts, not windows, so the time shows in whichever window of the running document is
// active. When the command has ended, updateStatus replaces it with the final time.
void CMainFrame::showRunning(QtPlatform* host, double seconds) {
  if (m_closing || m_statusFields.empty()) return;
  CChildFrame* frame = activeFrame();
  if (!frame || &frame->host() != host) return;
  statusField(QStringLiteral("run"))
      ->setText(QStringLiteral("Run: running, %1 s").arg(seconds, 0, 'f', 1));
}

// Checks the Visualization item for the mode the active document shows. It runs when the menu
// opens and after document commands; during a run on that document the checks stay as they are.
void CMainFrame::updateModeChecks() {
  CChildFrame* frame = activeFrame();
  if (frame && frame->host().documentBusy()) return;
  const int mode = frame ? frame->host().document().m_displayMode : -1;
  // Both flat commands show mode 0; the one used last is checked.
  const int flat = frame ? frame->host().lastFlatCommand() : command::kFlatShading;
  // A mode without an item, and the -1 used when there is no window, give 0. No item carries that
  // number, so none ends up checked.
  const int shown = mode == 0   ? flat
                    : mode == 1 ? command::kWireframe
                    : mode == 2 ? command::kPoint
                    : mode == 4 ? command::kSmoothShadingByGradient
                                : 0;
  // setChecked does not emit triggered, so correcting a check does not run the command behind it.
  for (QAction* a : m_modeActions) a->setChecked(frame && a->data().toInt() == shown);
}

// Puts up the bar for the case with or without a document window. It is called on each activation,
// so it returns at once when the right bar is already there.
void CMainFrame::updateMenuBar() {
  if (m_closing) return;
  const bool hasDocument = !m_mdi->subWindowList().isEmpty();
  // The second condition lets the first call through: the flag may already agree while the bar is
  // still empty.
  if (hasDocument == m_hasDocumentMenus && !menuBar()->actions().isEmpty()) return;
  m_hasDocumentMenus = hasDocument;
  // This only takes the menus off the bar. They belong to the main window and are added again at
  // the next change.
  menuBar()->clear();
  for (QMenu* menu : hasDocument ? m_documentMenus : m_noDocumentMenus) menuBar()->addMenu(menu);
}

// === Recent files

void CMainFrame::loadRecentFiles() {
  QSettings settings(QString::fromLatin1(kSettingsOrganisation),
                     QString::fromLatin1(kSettingsApplication));
  settings.beginGroup(QString::fromLatin1(kRecentGroup));
  m_recent.clear();
  // The keys are File1 to File4, newest first. Empty ones are skipped, so File1 and File3 alone
  // give a list of two without a gap.
  for (int i = 1; i <= kRecentCount; ++i) {
    const QString path = settings.value(QStringLiteral("File%1").arg(i)).toString();
    if (!path.isEmpty()) m_recent.push_back(path);
  }
}

void CMainFrame::saveRecentFiles() const {
  QSettings settings(QString::fromLatin1(kSettingsOrganisation),
                     QString::fromLatin1(kSettingsApplication));
  settings.beginGroup(QString::fromLatin1(kRecentGroup));
  // Goes through all the keys, not just the entries: with two files left, File3 and File4 are
  // removed, or old paths would come back at the next start.
  for (int i = 1; i <= kRecentCount; ++i) {
    const QString key = QStringLiteral("File%1").arg(i);
    if (i <= m_recent.size())
      settings.setValue(key, m_recent[i - 1]);
    else
      settings.remove(key);
  }
}

// Puts the path at the front without a duplicate and cuts the list to four: with a, b, c, d
// stored, adding c gives c, a, b, d and adding e gives e, a, b, c. The list is saved right away.
void CMainFrame::addRecentFile(const QString& path) {
  rememberFolderOf(path);
  m_recent.removeAll(path);
  m_recent.prepend(path);
  while (m_recent.size() > kRecentCount) m_recent.removeLast();
  saveRecentFiles();
  updateRecentActions();
}

// Called when a file from the list could not be opened. The path has to match the stored text
// exactly; if it is not there, nothing is saved.
void CMainFrame::removeRecentFile(const QString& path) {
  if (m_recent.removeAll(path) == 0) return;
  saveRecentFiles();
  updateRecentActions();
}

// Shows one item per stored path and hides the others; the placeholder is visible only while the
// list is empty. It needs the actions from buildMenus.
void CMainFrame::updateRecentActions() {
  m_recentPlaceholder->setVisible(m_recent.isEmpty());
  for (int i = 0; i < kRecentCount; ++i) {
    QAction* a = m_recentActions[i];
    if (i < m_recent.size()) {
      // A copy, because replace() changes the string in place and m_recent has to keep the real
      // path. A single & would mark a menu key, so "R&D.pwn" becomes "&1 R&&D.pwn". The path is
      // filled in last, so a %1 within it is not taken for a place marker.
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
  // The area becomes the parent of the window, which was created without one.
  m_mdi->addSubWindow(frame);
  frame->show();
  m_mdi->setActiveSubWindow(frame);
  frame->view()->setFocus();
  // Called directly, so that the first window brings the document menus along whether or not an
  // activation has been signalled yet.
  updateMenuBar();
  updateTitles();
  return frame;
}

// Creates a host, which brings its own document, and a first window on it. The number only counts
// up, so "MPU2" is not given out again after its window has closed.
CChildFrame* CMainFrame::newDocument() {
  auto host = std::make_unique<QtPlatform>(*this, QStringLiteral("MPU%1").arg(++m_documentNumber));
  // Taken before the pointer is moved into m_hosts; the object itself stays where it is.
  QtPlatform& h = *host;
  m_hosts.push_back(std::move(host));
  return addFrame(h);
}

// Opens a further window on the active window's host, so both show the same document, and
// updateTitles numbers them.
void CMainFrame::newWindow() {
  CChildFrame* frame = activeFrame();
  if (!frame) return;
  // A new window starts at the first view, unless that shows nothing.
  if (CChildFrame* added = addFrame(frame->host())) added->view()->fitIfNotVisible();
}

// Plain addresses, meant for comparing before and after a command. A command may have deleted the
// objects of an earlier snapshot, so its pointers must not be followed.
CMainFrame::ShownObjects CMainFrame::shownObjects(QtPlatform& host) {
  CVarnekDoc& doc = host.document();
  return {doc.m_pointsA.get(), doc.m_pointsB.get(), doc.m_mesh.get()};
}

// Lets the views fit themselves again when the document shows other objects than in `before`. A
// new point set counts, and a new mesh only when there are no point sets; an object that merely
// went away does not. `opened` forces the step, as a newly read set could lie at the address of
// the one it replaced.
void CMainFrame::objectsMayHaveChanged(QtPlatform& host, const ShownObjects& before, bool opened) {
  const ShownObjects after = shownObjects(host);
  // A new mesh over the same point sets (polygonizing) keeps the view.
  const bool replaced = opened || (after.a && after.a != before.a) ||
                        (after.b && after.b != before.b) ||
                        (!after.a && !after.b && after.mesh && after.mesh != before.mesh);
  if (!replaced) return;
  for (CVarnekView* view : host.views()) view->fitIfNotVisible();
}

// The window that commands apply to. The area may have no current window although some exist, so
// the search goes on with the one activated last; the history ends with the newest, hence the walk
// from the back. Null means there is no document window.
CChildFrame* CMainFrame::activeFrame() const {
  if (auto* frame = qobject_cast<CChildFrame*>(m_mdi->currentSubWindow())) return frame;
  const auto list = m_mdi->subWindowList(QMdiArea::ActivationHistoryOrder);
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (auto* frame = qobject_cast<CChildFrame*>(*it)) return frame;
  return nullptr;
}

// The document windows in the order they were created, which gives updateTitles stable numbers. It
// is a list of its own, so callers can close windows while going through it.
std::vector<CChildFrame*> CMainFrame::frames() const {
  std::vector<CChildFrame*> result;
  for (QMdiSubWindow* w : m_mdi->subWindowList())
    if (auto* frame = qobject_cast<CChildFrame*>(w)) result.push_back(frame);
  return result;
}

// Runs inside the window's destructor, so the lists are not read again until the next turn of the
// event loop. When the main window is closing, closeAllDocuments clears the hosts itself.
void CMainFrame::frameClosing(CChildFrame* frame) {
  (void)frame;
  if (m_closing) return;
  // After the frame is gone: documents without windows go with it.
  QTimer::singleShot(0, this, [this] {
    dropUnusedHosts();
    updateMenuBar();
    updateTitles();
    updateStatus();
  });
}

// Destroys the hosts, and with them the documents, that no view shows. A host at work still has
// its windows, because CChildFrame::closeEvent turns their closing down until the run is over.
void CMainFrame::dropUnusedHosts() {
  std::erase_if(m_hosts, [](const std::unique_ptr<QtPlatform>& h) { return h->views().empty(); });
}

// A document with one window shows its name, "MPU1"; with two they read "MPU1:1" and "MPU1:2". The
// numbers are worked out anew each time, so closing one of the two turns the other back into
// "MPU1". Windows with a command caption keep it but still take up a number.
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

void CMainFrame::cascade() {
  // The toolkit's own cascade sizes the windows by their views' size hints,
  // which leaves bare title bars: here each window keeps most of the area,
  // one title bar below and to the right of the one before, the active one on top.
  std::vector<QMdiSubWindow*> windows;
  QMdiSubWindow* active = m_mdi->currentSubWindow();
  for (QMdiSubWindow* w : m_mdi->subWindowList(QMdiArea::CreationOrder))
    if (!w->isMinimized() && w != active) windows.push_back(w);
  if (active && !active->isMinimized()) windows.push_back(active);
  if (windows.empty()) return;
  const QSize area = m_mdi->viewport()->size();
  // The offset between neighbours is the height of a title bar with its frame, so each title stays
  // readable, and at least 8 pixels.
  const int step = std::max(
      8,
      windows.front()->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, windows.front()) +
          windows.front()->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr,
                                                windows.front()));
  // As many steps as leave every window two thirds of the area; then round again.
  const int steps = std::min<int>(static_cast<int>(windows.size()) - 1,
                                  std::min(area.width(), area.height()) / 3 / step);
  // With an area of 1000 x 700, a step of 30 and 12 windows, steps is min(11, 700 / 3 / 30) = 7
  // and each window gets 790 x 490. The ninth starts at the corner again, as 8 % 8 is 0. A single
  // window has no steps and fills the area.
  const QSize size(area.width() - steps * step, area.height() - steps * step);
  for (size_t k = 0; k < windows.size(); ++k) {
    QMdiSubWindow* w = windows[k];
    // A maximised window has to be restored before it can take its place in the cascade.
    if (w->isMaximized()) w->showNormal();
    const int offset = static_cast<int>(k % (steps + 1)) * step;
    w->setGeometry(QRect(QPoint(offset, offset), size));
    w->raise();
  }
  // Makes the window that was active before the loop active again, whatever restoring and raising
  // the others did.
  if (active) m_mdi->setActiveSubWindow(active);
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

// Reads `path` into the document of `frame` with the ordinary open command. The path is left with
// the host as the answer to the file question, so the user is not asked. It returns false while
// another command runs or when the command does not end as done; recent files and fit then stay
// untouched.
bool CMainFrame::openFileIn(CChildFrame& frame, const QString& path) {
  if (m_runningHost) return false;
  // The updates further down describe the active window, so it has to be this one.
  m_mdi->setActiveSubWindow(&frame);
  QtPlatform& host = frame.host();
  // encodeName turns the path into the bytes the file system uses; runDocumentCommand goes the
  // opposite way with decodeName.
  host.answerNextOpen(QFile::encodeName(path).toStdString());
  const ShownObjects before = shownObjects(host);
  runHostCommand(host, command::kOpenPwnFile);
  updateTitles();
  updateStatus();
  updateModeChecks();
  if (host.document().lastOutcome() != CommandOutcome::done) return false;
  objectsMayHaveChanged(host, before, true);
  addRecentFile(path);
  return true;
}

bool CMainFrame::openFile(const QString& path) {
  // Checked before the window is made, so a refusal leaves no empty document behind.
  if (m_runningHost) return false;
  CChildFrame* frame = newDocument();
  if (openFileIn(*frame, path)) return true;
  // Nothing was read: the new window goes again, as if never opened.
  frame->close();
  return false;
}

// Runs a command on the active window's document and then brings everything that shows it up to
// date. The objects have to be noted before the run, since afterwards the old state can no longer
// be seen.
void CMainFrame::runDocumentCommand(int id) {
  CChildFrame* frame = activeFrame();
  if (!frame) return;
  QtPlatform& host = frame->host();
  const ShownObjects before = shownObjects(host);
  runHostCommand(host, id);
  // Only a command that ended as done changes the checked flat item, counts as opening or enters
  // the recent list.
  const bool done = host.document().lastOutcome() == CommandOutcome::done;
  if (done && (id == command::kFlatShading || id == command::kFlatShadingByGradient))
    host.setLastFlatCommand(id);
  objectsMayHaveChanged(host, before,
                        done && (id == command::kOpenPwnFile || id == command::kReadPointsB));
  updateStatus();
  updateModeChecks();
  // The path comes from the host, as the file was chosen during the command.
  if (id == command::kOpenPwnFile && host.document().lastOutcome() == CommandOutcome::done &&
      host.lastOpened())
    addRecentFile(QFile::decodeName(QByteArray::fromStdString(*host.lastOpened())));
  updateTitles();
}

// Runs one command, with the other document commands shut off until it returns. Events may be
// handled meanwhile, and m_runningHost is what the other methods check then. Windows that asked to
// close are closed by zero timers, not directly, so the callers can go on using `host` and its
// document after this returns.
void CMainFrame::runHostCommand(QtPlatform& host, int id) {
  m_runningHost = &host;
  enableDocumentCommands(false);
  host.runCommand(id);
  m_runningHost = nullptr;
  enableDocumentCommands(true);
  // Windows closed meanwhile go now that their command has ended.
  if (m_closeAfterRun) {
    // Reset first, so that the next command does not close the application again.
    m_closeAfterRun = false;
    QTimer::singleShot(0, this, &QWidget::close);
  }
  for (CChildFrame* f : frames())
    if (f->closePending()) QTimer::singleShot(0, f, &QWidget::close);
}

namespace {

// Commands that leave every document as it is, carried out during a run.
bool changesNoDocument(int id) {
  // Asked both by onCommand and by enableDocumentCommands, so a command listed here stays enabled
  // and is also let through. Exit belongs to it because closeEvent itself waits for the run to
  // stop.
  return id == command::kCascade || id == command::kTile || id == command::kArrangeIcons ||
         id == command::kAbout || id == command::kExit;
}

}  // namespace

// Disabling notes exactly the actions it switched off, and enabling restores just those, so the
// recent file placeholder stays disabled. The calls have to come in pairs: disabling twice would
// empty the list and leave the actions off.
void CMainFrame::enableDocumentCommands(bool enabled) {
  if (!enabled) {
    m_disabledForRun.clear();
    for (QAction* a : findChildren<QAction*>()) {
      const int id = a->data().toInt();
      // 0 stands for an action without a command number, such as the items of the View menu.
      if (id == 0 || changesNoDocument(id) || !a->isEnabled()) continue;
      a->setEnabled(false);
      m_disabledForRun.push_back(a);
    }
    return;
  }
  for (QAction* a : m_disabledForRun) a->setEnabled(true);
  m_disabledForRun.clear();
}

// The one entry for numbered commands: window commands are handled in the switch, recent files
// after it, and any other number goes to the active document.
void CMainFrame::onCommand(int id) {
  // Holds for direct calls too, not just for the disabled menu items.
  if (m_runningHost && !changesNoDocument(id)) return;
  switch (id) {
    case command::kNew:
      newDocument();
      return;
    case command::kOpenPwnFile:
      if (activeFrame()) {
        runDocumentCommand(id);
      } else {
        // The standard open without a document: read the file as set A of a new one.
        const QString path = QFileDialog::getOpenFileName(
            this, QString(), lastFolder(), QtPlatform::fileFilter(command::kOpenPwnFile), nullptr,
            QFileDialog::DontUseNativeDialog);
        // An empty path means the dialog was cancelled.
        if (!path.isEmpty()) openFile(path);
      }
      return;
    case command::kSave:
      return;
    case command::kClose:
      // Closes the document: every window on it.
      if (CChildFrame* frame = activeFrame()) {
        // Noted before the first window closes; after that it serves only for comparison, while
        // frames() has already given a fixed list.
        QtPlatform* host = &frame->host();
        for (CChildFrame* f : frames())
          if (&f->host() == host) f->close();
      }
      return;
    case command::kNewWindow:
      newWindow();
      return;
    case command::kCascade:
      cascade();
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
    // The number alone does not prove an entry: with two files stored, kRecentFile + 2 gives index
    // 2 and is ignored.
    if (index < m_recent.size()) {
      // Has to be a copy: a successful open reorders m_recent through addRecentFile, and a
      // reference would then point at another entry.
      const QString path = m_recent[index];
      // A path that does not open, for whatever reason, leaves the list.
      if (!openFile(path)) removeRecentFile(path);
    }
    return;
  }
  runDocumentCommand(id);
}

// === Dropped files: the first one opens as Open does.

void CMainFrame::dragEnterEvent(QDragEnterEvent* e) {
  // Leaving the event unaccepted refuses the drop while a command runs.
  if (m_runningHost) return;
  const QList<QUrl> urls = e->mimeData()->urls();
  // Only the first file counts, and it has to be a local one; dropEvent applies the same test.
  if (!urls.isEmpty() && urls.front().isLocalFile()) e->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* e) {
  const QList<QUrl> urls = e->mimeData()->urls();
  if (urls.isEmpty() || !urls.front().isLocalFile()) return;
  e->acceptProposedAction();
  // Copied out, since the event and its data are gone when the timer fires.
  const QString path = urls.front().toLocalFile();
  // After the drop has ended: the file may take a while and show dialogs.
  QTimer::singleShot(0, this, [this, path] { openDropped(path); });
}

// Asks again about a running command, as one may have started between the drop and the timer. The
// file goes into the active window's document, or into a new one when there is no window.
bool CMainFrame::openDropped(const QString& path) {
  if (m_runningHost) return false;
  if (CChildFrame* frame = activeFrame()) return openFileIn(*frame, path);
  return openFile(path);
}

void CMainFrame::closeEvent(QCloseEvent* e) {
  // A running command is stopped first; the window closes when it has ended.
  if (m_runningHost) {
    // runHostCommand sees this flag and calls close() again. By then m_runningHost is null, so the
    // second request gets past this branch.
    m_closeAfterRun = true;
    m_runningHost->cancelRun();
    e->ignore();
    return;
  }
  // Nothing is ever modified, so nothing is asked: every window goes.
  closeAllDocuments();
  e->accept();
}

}  // namespace varnek
