#include "workbench/qt_platform.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>

#include "document/varnek_doc.h"
#include "workbench/main_frame.h"
#include "workbench/parameter_dialog.h"
#include "workbench/varnek_view.h"

namespace varnek {

namespace {

constexpr const char* kQtFileFilter = "All files(*.*)";
// The open dialog's filters beside it: every point format Varnek reads.
constexpr const char* kPointFileFilters =
    "Point clouds (*.pwn *.ply *.xyz *.xyzn *.txt);;PLY clouds (*.ply);;"
    "XYZ/XYZN clouds (*.xyz *.xyzn *.txt);;pwn files (*.pwn)";

std::string toPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

QString openFileFilters() {
  return QString::fromLatin1(kQtFileFilter) + QStringLiteral(";;") +
         QString::fromLatin1(kPointFileFilters);
}

namespace {

// A progress dialog that appears only when the work lasts longer than half a
// second. Until then input is held back, so nothing can start another command
// in the middle of this one; once shown, the dialog is application-modal and
// only its Cancel button can be used.
class QtProgress : public Progress {
 public:
  QtProgress(const QString& title, QWidget* parent) : m_title(title), m_parent(parent) {
    m_clock.start();
  }

  bool update(long long done, long long total, const char* unit) override {
    const qint64 now = m_clock.elapsed();
    // Polling the event loop costs; a few times a second keeps Cancel prompt.
    if (now - m_lastPoll < 40) return !m_cancelled;
    m_lastPoll = now;
    if (!m_dialog && now >= 500) {
      m_dialog = std::make_unique<QProgressDialog>(m_parent);
      m_dialog->setWindowTitle(QStringLiteral("MPU"));
      m_dialog->setWindowModality(Qt::ApplicationModal);
      m_dialog->setCancelButtonText(QStringLiteral("Cancel"));
      m_dialog->setMinimumDuration(0);
      m_dialog->setAutoClose(false);
      m_dialog->setAutoReset(false);
      m_dialog->setMinimumWidth(360);
      m_dialog->show();
    }
    if (!m_dialog) {
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      return true;
    }
    if (total > 0) {
      m_dialog->setRange(0, 1000);
      m_dialog->setValue(static_cast<int>(std::min<long long>(1000, done * 1000 / total)));
    } else {
      m_dialog->setRange(0, 0);
    }
    QString text = m_title + QStringLiteral("\n%1 %2").arg(done).arg(QString::fromUtf8(unit));
    if (total > 0) text += QStringLiteral(" of %1").arg(total);
    text += QStringLiteral(", %1 s").arg(now / 1000.0, 0, 'f', 1);
    m_dialog->setLabelText(text);
    QCoreApplication::processEvents();
    if (m_dialog->wasCanceled()) m_cancelled = true;
    return !m_cancelled;
  }

 private:
  QString m_title;
  QWidget* m_parent;
  QElapsedTimer m_clock;
  qint64 m_lastPoll = -1000;
  bool m_cancelled = false;
  std::unique_ptr<QProgressDialog> m_dialog;
};

}  // namespace

QtPlatform::QtPlatform(CMainFrame& mainFrame, const QString& name)
    : m_mainFrame(mainFrame), m_name(name), m_lastFlatCommand(command::kFlatShading) {
  m_doc = std::make_unique<CVarnekDoc>(*this);
  // Made at once and kept hidden, so showing it later creates nothing.
  m_movementWindow = std::make_unique<CMovementWindow>(m_doc->m_movementDlg, &mainFrame);
}

QtPlatform::~QtPlatform() {
  m_movementWindow.reset();
  m_doc.reset();
  while (m_waitDepth > 0) endWaitCursor();
}

void QtPlatform::addView(CVarnekView* view) { m_views.push_back(view); }

void QtPlatform::removeView(CVarnekView* view) { std::erase(m_views, view); }

float QtPlatform::firstViewFieldOfView() const {
  return m_views.empty() ? 22.5f : m_views.front()->m_fieldOfView;
}

QWidget* QtPlatform::dialogParent() const { return &m_mainFrame; }

bool QtPlatform::runDialog(CTimeEvaluationDlg& d) { return runParameterDialog(dialogParent(), d); }
bool QtPlatform::runDialog(CPolygonizationDlg& d) { return runParameterDialog(dialogParent(), d); }
bool QtPlatform::runDialog(CBooleanOperationDlg& d) {
  return runParameterDialog(dialogParent(), d);
}
bool QtPlatform::runDialog(CMorphingDlg& d) { return runParameterDialog(dialogParent(), d); }
bool QtPlatform::runDialog(CBoundaryDetectionDlg& d) {
  return runParameterDialog(dialogParent(), d);
}
bool QtPlatform::runDialog(CNormalEstimationDlg& d) {
  return runParameterDialog(dialogParent(), d);
}
bool QtPlatform::runDialog(CFunctionPropertiesDlg& d) {
  return runParameterDialog(dialogParent(), d);
}

void QtPlatform::showMovementDialog(CMovementDlg& dialog) {
  (void)dialog;  // the tool was built on this document's record
  m_movementWindow->showTool();
}

QString QtPlatform::fileFilter(int id) {
  const QString all = QString::fromLatin1(kQtFileFilter);
  switch (id) {
    case command::kOpenPwnFile:
    case command::kReadPointsB:
    case command::kWritePointsA:
    case command::kWritePointsB:
      return id == command::kOpenPwnFile || id == command::kReadPointsB
                 ? QStringLiteral("Point sets (*.pwn);;") + openFileFilters()
                 : QStringLiteral("Point sets (*.pwn);;") + all;
    case command::kSaveMesh:
      return QStringLiteral("Meshes (*.poly *.polyWithN);;") + all;
    default:
      return all;
  }
}

std::optional<std::string> QtPlatform::askOpenFileName() {
  m_lastOpened.reset();
  if (m_nextOpen) {
    m_lastOpened = std::move(m_nextOpen);
    m_nextOpen.reset();
    return m_lastOpened;
  }
  const QString path = QFileDialog::getOpenFileName(dialogParent(), QString(),
                                                    m_mainFrame.lastFolder(), fileFilter(m_command),
                                                    nullptr, QFileDialog::DontUseNativeDialog);
  if (path.isEmpty()) return std::nullopt;
  m_mainFrame.rememberFolderOf(path);
  m_lastOpened = toPath(path);
  return m_lastOpened;
}

std::optional<Platform::ExportChoice> QtPlatform::askExportFileName(
    const std::vector<std::string>& filters) {
  QStringList list;
  for (const std::string& f : filters) list << QString::fromStdString(f);
  QString chosen = list.value(0);
  // The dialog asks about the name typed; the command asks again when it
  // appends the filter's extension.
  const QString path = QFileDialog::getSaveFileName(
      dialogParent(), QStringLiteral("Export mesh"), m_mainFrame.lastFolder(),
      list.join(QStringLiteral(";;")), &chosen, QFileDialog::DontUseNativeDialog);
  if (path.isEmpty()) return std::nullopt;
  m_mainFrame.rememberFolderOf(path);
  return ExportChoice{toPath(path), int(list.indexOf(chosen))};
}

std::optional<std::string> QtPlatform::askSaveFileName() {
  // The command appends the extension and asks about the final name itself.
  const QString path = QFileDialog::getSaveFileName(
      dialogParent(), QString(), m_mainFrame.lastFolder(), fileFilter(m_command), nullptr,
      QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
  if (path.isEmpty()) return std::nullopt;
  m_mainFrame.rememberFolderOf(path);
  return toPath(path);
}

bool QtPlatform::confirmOverwrite(const std::string& path) {
  const QString name = QFile::decodeName(QByteArray::fromStdString(path));
  return QMessageBox::question(
             dialogParent(), QStringLiteral("MPU"),
             QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(name),
             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void QtPlatform::setCaption(const std::string& text) {
  CChildFrame* frame = m_mainFrame.activeFrame();
  if (!frame || &frame->host() != this) {
    frame = nullptr;
    for (CChildFrame* f : m_mainFrame.frames())
      if (&f->host() == this) {
        frame = f;
        break;
      }
  }
  if (frame) frame->setCommandCaption(QString::fromStdString(text));
}

void QtPlatform::refreshView() {
  // Every view drops its arrays; only the first renders now, the others at
  // their next repaint.
  for (CVarnekView* view : m_views) view->invalidateDrawing();
  if (!m_views.empty()) m_views.front()->renderNow();
}

void QtPlatform::commandEnded() {
  m_commandRunning = false;
  for (CVarnekView* view : m_views) view->invalidateDrawing();
}

void QtPlatform::beginWaitCursor() {
  ++m_waitDepth;
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

void QtPlatform::endWaitCursor() {
  if (m_waitDepth == 0) return;
  --m_waitDepth;
  QApplication::restoreOverrideCursor();
}

std::unique_ptr<Progress> QtPlatform::beginProgress(const std::string& title) {
  return std::make_unique<QtProgress>(QString::fromStdString(title), dialogParent());
}

void QtPlatform::reportError(const std::string& text) {
  QApplication::setOverrideCursor(Qt::ArrowCursor);
  QMessageBox::warning(dialogParent(), QStringLiteral("MPU"), QString::fromStdString(text));
  QApplication::restoreOverrideCursor();
}

}  // namespace varnek
