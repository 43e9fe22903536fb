#include "workbench/qt_platform.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <thread>
#include <type_traits>

#include "document/varnek_doc.h"
#include "workbench/main_frame.h"
#include "workbench/parameter_dialog.h"
#include "workbench/varnek_view.h"

namespace varnek {

namespace {

constexpr const char* kQtFileFilter = "All files(*.*)";
// The open dialog's filters beside it: every point format Varnek reads.
constexpr const char* kPointFileFilters =
    "Point clouds (*.pwn *.ply *.xyz *.xyzn *.txt *.las);;PLY clouds (*.ply);;"
    "XYZ/XYZN clouds (*.xyz *.xyzn *.txt);;pwn files (*.pwn);;LAS clouds (*.las)";

std::string toPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

QString openFileFilters() {
  return QString::fromLatin1(kQtFileFilter) + QStringLiteral(";;") +
         QString::fromLatin1(kPointFileFilters);
}

namespace {

// Progress of one long operation, reported by the command from whatever
// thread runs it and shown by the host's progress window (showProgress) from
// the interface thread. Cheap enough for every cube: a lock and a few stores.
class QtProgress : public Progress {
 public:
  QtProgress(QtPlatform& host, const std::string& title) : m_host(host) {
    QtPlatform::ProgressState& s = m_host.progressState();
    std::lock_guard lock(s.mutex);
    ++s.depth;
    s.title = title;
    s.unit.clear();
    s.done = s.total = 0;
    s.start = std::chrono::steady_clock::now();
  }
  ~QtProgress() override {
    QtPlatform::ProgressState& s = m_host.progressState();
    std::lock_guard lock(s.mutex);
    --s.depth;
  }
  QtProgress(const QtProgress&) = delete;
  QtProgress& operator=(const QtProgress&) = delete;

  bool update(long long done, long long total, const char* unit) override {
    {
      QtPlatform::ProgressState& s = m_host.progressState();
      std::lock_guard lock(s.mutex);
      s.done = done;
      s.total = total;
      if (unit != m_unit) {
        m_unit = unit;
        s.unit = unit ? unit : "";
      }
    }
    // Work done on the interface thread itself lets the window in now and then.
    if (QThread::currentThread() == m_host.thread() && m_poll.elapsed() >= 40) {
      m_poll.restart();
      QCoreApplication::processEvents();
    }
    return !m_host.cancelRequested();
  }

 private:
  QtPlatform& m_host;
  const char* m_unit = nullptr;
  QElapsedTimer m_poll = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
};

}  // namespace

QtPlatform::QtPlatform(CMainFrame& mainFrame, const QString& name)
    : m_mainFrame(mainFrame), m_name(name), m_lastFlatCommand(command::kFlatShading) {
  m_doc = std::make_unique<CVarnekDoc>(*this);
  m_progressTimer = new QTimer(this);
  m_progressTimer->setInterval(50);
  connect(m_progressTimer, &QTimer::timeout, this, &QtPlatform::showProgress);
  // Made at once and kept hidden, so showing it later creates nothing.
  m_movementWindow = std::make_unique<CMovementWindow>(m_doc->m_movementDlg, &mainFrame);
}

QtPlatform::~QtPlatform() {
  m_progressDialog.reset();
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

// === Running a command beside the windows

template <typename Work>
auto QtPlatform::onInterfaceThread(Work&& work) -> decltype(work()) {
  using Result = decltype(work());
  if (QThread::currentThread() == thread()) return work();
  std::exception_ptr error;
  if constexpr (std::is_void_v<Result>) {
    QMetaObject::invokeMethod(
        this, [&] { whileParked([&] { work(); }, error); }, Qt::BlockingQueuedConnection);
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<Result> result;
    QMetaObject::invokeMethod(
        this, [&] { whileParked([&] { result.emplace(work()); }, error); },
        Qt::BlockingQueuedConnection);
    if (error) std::rethrow_exception(error);
    return std::move(*result);
  }
}

void QtPlatform::whileParked(const std::function<void()>& work, std::exception_ptr& error) {
  // The command waits for this call: the document holds still, and frames
  // drawn meanwhile (under a dialog, by a refresh) may read it.
  const bool wasParked = m_parked;
  m_parked = true;
  try {
    work();
  } catch (...) {
    error = std::current_exception();
  }
  // What the views show until the command next waits or ends.
  if (!wasParked) prepareViews();
  m_parked = wasParked;
}

void QtPlatform::prepareViews(bool coarse) {
  m_runBounds = documentBounds(*m_doc);
  for (CVarnekView* view : m_views) view->prepareForRun(coarse);
}

SceneBounds QtPlatform::sceneBounds() const {
  return documentBusy() ? m_runBounds : documentBounds(*m_doc);
}

namespace {

// Commands that only switch a mode, toggle a setting or show a dialog: run
// here at once, without the preparation a run beside the window needs.
bool quickCommand(int id) {
  switch (id) {
    case command::kTime:
    case command::kFlatShading:
    case command::kPoint:
    case command::kWireframe:
    case command::kMovement:
    case command::kTrimToData:
    case command::kNoiseFloor:
    case command::kAutomaticResolution:
    case command::kWatertight:
      return true;
    default:
      return false;
  }
}

}  // namespace

void QtPlatform::runCommand(int id) {
  m_command = id;
  m_cancel = false;
  if (quickCommand(id)) {
    m_doc->onCommand(id);
    for (CVarnekView* view : m_views) view->invalidateDrawing();
    return;
  }
  // The coarse meshes (100 to 200 ms for a million triangles) wait for the
  // command's first question, so that its dialog comes up at once; a command
  // that asks nothing is turned with whole frames.
  prepareViews(false);
  m_runClock.start();
  m_running = true;
  m_parked = false;
  m_movementWindow->setEnabled(false);
  m_progressTimer->start();
  bool finished = false;
  std::exception_ptr error;
  QEventLoop loop;
  std::thread worker([&] {
    try {
      m_doc->onCommand(id);
    } catch (...) {
      error = std::current_exception();
    }
    QMetaObject::invokeMethod(
        this,
        [&] {
          finished = true;
          loop.quit();
        },
        Qt::QueuedConnection);
  });
  while (!finished) {
    // An application that is quitting runs no event loop any more: the
    // command is asked to stop and served event by event until it has.
    if (loop.exec() < 0 && !finished) {
      m_cancel = true;
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
  }
  worker.join();
  m_progressTimer->stop();
  m_running = false;
  showProgress();
  m_movementWindow->setEnabled(true);
  // Evaluating a function reorders its point set: no view keeps arrays built
  // from the document during the command.
  for (CVarnekView* view : m_views) view->invalidateDrawing();
  if (error) std::rethrow_exception(error);
}

void QtPlatform::showProgress() {
  QString title, unit;
  long long done = 0, total = 0;
  qint64 elapsed = 0;
  bool active = false;
  {
    std::lock_guard lock(m_progress.mutex);
    active = m_progress.depth > 0;
    title = QString::fromStdString(m_progress.title);
    unit = QString::fromStdString(m_progress.unit);
    done = m_progress.done;
    total = m_progress.total;
    elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - m_progress.start)
                  .count();
  }
  if (documentBusy()) m_mainFrame.showRunning(this, m_runClock.nsecsElapsed() / 1e9);
  if (!active) {
    m_progressDialog.reset();
    if (!m_running) m_progressTimer->stop();
    return;
  }
  // Work shorter than half a second shows no window.
  if (!m_progressDialog && elapsed >= 500 && !m_cancel) {
    m_progressDialog = std::make_unique<QProgressDialog>(dialogParent());
    m_progressDialog->setWindowTitle(QStringLiteral("MPU"));
    m_progressDialog->setWindowModality(Qt::NonModal);
    m_progressDialog->setCancelButtonText(QStringLiteral("Cancel"));
    m_progressDialog->setMinimumDuration(0);
    m_progressDialog->setAutoClose(false);
    m_progressDialog->setAutoReset(false);
    m_progressDialog->setMinimumWidth(360);
    connect(m_progressDialog.get(), &QProgressDialog::canceled, this, [this] { m_cancel = true; });
    m_progressDialog->show();
  }
  if (!m_progressDialog || m_cancel) return;
  if (total > 0) {
    m_progressDialog->setRange(0, 1000);
    m_progressDialog->setValue(static_cast<int>(std::min<long long>(1000, done * 1000 / total)));
  } else {
    m_progressDialog->setRange(0, 0);
  }
  QString text = title + QStringLiteral("\n%1 %2").arg(done).arg(unit);
  if (total > 0) text += QStringLiteral(" of %1").arg(total);
  text += QStringLiteral(", %1 s").arg(elapsed / 1000.0, 0, 'f', 1);
  m_progressDialog->setLabelText(text);
}

// === Platform

bool QtPlatform::runDialog(CTimeEvaluationDlg& d) {
  return onInterfaceThread([&] { return runParameterDialog(dialogParent(), d); });
}
bool QtPlatform::runDialog(CPolygonizationDlg& d) {
  return onInterfaceThread([&] { return runParameterDialog(dialogParent(), d); });
}
bool QtPlatform::runDialog(CBooleanOperationDlg& d) {
  return onInterfaceThread([&] { return runParameterDialog(dialogParent(), d); });
}
bool QtPlatform::runDialog(CMorphingDlg& d) {
  return onInterfaceThread([&] { return runParameterDialog(dialogParent(), d); });
}
bool QtPlatform::runDialog(CBoundaryDetectionDlg& d) {
  return onInterfaceThread([&] { return runParameterDialog(dialogParent(), d); });
}
bool QtPlatform::runDialog(CNormalEstimationDlg& d) {
  return onInterfaceThread([&] { return runParameterDialog(dialogParent(), d); });
}
bool QtPlatform::runDialog(CFunctionPropertiesDlg& d) {
  return onInterfaceThread([&] { return runParameterDialog(dialogParent(), d); });
}

void QtPlatform::showMovementDialog(CMovementDlg& dialog) {
  (void)dialog;  // the tool was built on this document's record
  onInterfaceThread([&] {
    // Usable once the command that opens it has ended.
    m_movementWindow->showTool();
  });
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
  return onInterfaceThread([&] { return askOpenFileNameHere(); });
}

std::optional<std::string> QtPlatform::askOpenFileNameHere() {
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
  return onInterfaceThread([&]() -> std::optional<ExportChoice> {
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
  });
}

std::optional<std::string> QtPlatform::askSaveFileName() {
  return onInterfaceThread([&]() -> std::optional<std::string> {
    // The command appends the extension and asks about the final name itself.
    const QString path = QFileDialog::getSaveFileName(
        dialogParent(), QString(), m_mainFrame.lastFolder(), fileFilter(m_command), nullptr,
        QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty()) return std::nullopt;
    m_mainFrame.rememberFolderOf(path);
    return toPath(path);
  });
}

bool QtPlatform::confirmOverwrite(const std::string& path) {
  return onInterfaceThread([&] {
    const QString name = QFile::decodeName(QByteArray::fromStdString(path));
    return QMessageBox::question(
               dialogParent(), QStringLiteral("MPU"),
               QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(name),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
  });
}

void QtPlatform::setCaption(const std::string& text) {
  onInterfaceThread([&] {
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
  });
}

void QtPlatform::refreshView() {
  onInterfaceThread([&] {
    // Every view drops its arrays; only the first renders now, the others at
    // their next repaint.
    for (CVarnekView* view : m_views) view->invalidateDrawing();
    if (!m_views.empty()) m_views.front()->renderNow();
  });
}

void QtPlatform::beginWaitCursor() {
  onInterfaceThread([&] {
    ++m_waitDepth;
    // The busy arrow: the views can still be turned while the work goes on.
    QApplication::setOverrideCursor(m_running ? Qt::BusyCursor : Qt::WaitCursor);
  });
}

void QtPlatform::endWaitCursor() {
  onInterfaceThread([&] {
    if (m_waitDepth == 0) return;
    --m_waitDepth;
    QApplication::restoreOverrideCursor();
  });
}

std::unique_ptr<Progress> QtPlatform::beginProgress(const std::string& title) {
  if (QThread::currentThread() == thread() && !m_running) {
    // Long work on this thread itself: its reports keep the window going.
    m_cancel = false;
    m_progressTimer->start();
  }
  return std::make_unique<QtProgress>(*this, title);
}

void QtPlatform::reportError(const std::string& text) {
  onInterfaceThread([&] {
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    QMessageBox::warning(dialogParent(), QStringLiteral("MPU"), QString::fromStdString(text));
    QApplication::restoreOverrideCursor();
  });
}

}  // namespace varnek
