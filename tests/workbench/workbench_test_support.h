#pragma once

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QWidget>
#include <QtTest>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <numbers>
#include <set>

#include "document/varnek_doc.h"
#include "workbench/application.h"
#include "workbench/main_frame.h"
#include "workbench/qt_platform.h"

namespace varnek::testing {

// Answers modal windows as they come up: each step waits for a modal window
// whose object name or class name is `target`, then acts on it. A step runs
// from the event loop, so a window it opens (a message box after an invalid
// entry) is answered by the next step while it waits.
class ModalScript : public QObject {
 public:
  using Action = std::function<void(QWidget*)>;

  ModalScript() {
    connect(&m_timer, &QTimer::timeout, this, &ModalScript::poll);
    m_timer.start(15);
  }
  void then(const QString& target, Action action) {
    m_steps.push_back({target, std::move(action)});
  }
  bool finished() const { return m_steps.empty() && m_running.empty(); }
  int pending() const { return static_cast<int>(m_steps.size()); }

 private:
  struct Step {
    QString target;
    Action action;
  };

  void poll() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || m_steps.empty() || m_running.count(w) || !w->isVisible()) return;
    const Step& s = m_steps.front();
    if (w->objectName() != s.target &&
        QString::fromLatin1(w->metaObject()->className()) != s.target)
      return;
    Action action = std::move(m_steps.front().action);
    m_steps.pop_front();
    m_running.insert(w);
    QPointer<QWidget> guard(w);
    QTimer::singleShot(0, this, [this, guard, w, action] {
      if (guard) action(guard);
      m_running.erase(w);
    });
  }

  QTimer m_timer;
  std::deque<Step> m_steps;
  std::set<QWidget*> m_running;
};

// What a grabbed view shows, counted over its pixels.
struct Picture {
  int width = 0, height = 0;
  int background = 0;  // pure white
  int dark = 0;        // every channel below 70: lines, unlit surfaces
  int lit = 0;         // neither: shaded by the coloured lights
  QRect drawn;         // bounding box of everything not white
  // Mean colour of the lit pixels in the left, right, top and bottom thirds of `drawn`.
  double left[3] = {}, right[3] = {}, top[3] = {}, bottom[3] = {};
  bool cornersWhite = false;
};

inline Picture analyse(const QImage& source) {
  const QImage image = source.convertToFormat(QImage::Format_RGB32);
  Picture p;
  p.width = image.width();
  p.height = image.height();
  int x0 = p.width, y0 = p.height, x1 = -1, y1 = -1;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const QRgb c = image.pixel(x, y);
      if (c == qRgb(255, 255, 255)) {
        ++p.background;
        continue;
      }
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      if (qRed(c) < 70 && qGreen(c) < 70 && qBlue(c) < 70)
        ++p.dark;
      else
        ++p.lit;
    }
  if (x1 < 0) return p;
  p.drawn = QRect(QPoint(x0, y0), QPoint(x1, y1));
  const int w3 = std::max(1, p.drawn.width() / 3), h3 = std::max(1, p.drawn.height() / 3);
  int n[4] = {};
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const QRgb c = image.pixel(x, y);
      if (c == qRgb(255, 255, 255) || (qRed(c) < 70 && qGreen(c) < 70 && qBlue(c) < 70)) continue;
      const double rgb[3] = {double(qRed(c)), double(qGreen(c)), double(qBlue(c))};
      auto add = [&](double* into, int k) {
        for (int i = 0; i < 3; ++i) into[i] += rgb[i];
        ++n[k];
      };
      if (x < x0 + w3) add(p.left, 0);
      if (x > x1 - w3) add(p.right, 1);
      if (y < y0 + h3) add(p.top, 2);
      if (y > y1 - h3) add(p.bottom, 3);
    }
  double* means[4] = {p.left, p.right, p.top, p.bottom};
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 3; ++i) means[k][i] /= std::max(1, n[k]);
  const QRgb white = qRgb(255, 255, 255);
  p.cornersWhite = image.pixel(0, 0) == white && image.pixel(p.width - 1, 0) == white &&
                   image.pixel(0, p.height - 1) == white &&
                   image.pixel(p.width - 1, p.height - 1) == white;
  return p;
}

inline int differingPixels(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_RGB32),
               y = b.convertToFormat(QImage::Format_RGB32);
  if (x.size() != y.size()) return x.width() * x.height();
  int n = 0;
  for (int j = 0; j < x.height(); ++j)
    for (int i = 0; i < x.width(); ++i) n += x.pixel(i, j) != y.pixel(i, j);
  return n;
}

// Writes a .pwn file of `n` points on a sphere of `radius` about `centre`
// (a Fibonacci spiral), normals pointing out, six decimals in the C locale.
inline QString writeSpherePwn(const QString& path, int n, double radius,
                              const double (&centre)[3] = {0, 0, 0}) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
  QTextStream out(&file);
  const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
  struct V {
    double x, y, z;
  };
  std::vector<V> normals;
  for (int i = 0; i < n; ++i) {
    const double z = 1.0 - 2.0 * (i + 0.5) / n, r = std::sqrt(1.0 - z * z), phi = golden * i;
    normals.push_back({r * std::cos(phi), r * std::sin(phi), z});
  }
  auto number = [](double v) { return QString::number(v, 'f', 6); };
  out << n << "\n";
  for (const V& v : normals)
    out << number(centre[0] + radius * v.x) << " " << number(centre[1] + radius * v.y) << " "
        << number(centre[2] + radius * v.z) << "\n";
  for (const V& v : normals) out << number(v.x) << " " << number(v.y) << " " << number(v.z) << "\n";
  return path;
}

// === Driving the workbench

// Before the QApplication exists (the test class's initMain): the surface
// format, Qt's own file dialogs, and settings and runtime files of this
// process only, so parallel runs and a developer's own recent-file list never
// meet.
inline void prepareTestProcess() {
  CVarnekApp::prepare();
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  static QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
  QDir().mkpath(home.filePath(QStringLiteral("runtime")));
  QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("XDG_RUNTIME_DIR", home.filePath(QStringLiteral("runtime")).toLocal8Bit());
}

// Texts of a menu's items, "-" for a separator.
inline QStringList itemTexts(QMenu* menu) {
  QStringList texts;
  for (QAction* a : menu->actions())
    if (a->isVisible() || a->isSeparator())
      texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return texts;
}

inline QStringList barTexts(QMainWindow* mw) {
  QStringList texts;
  for (QAction* a : mw->menuBar()->actions()) texts << a->text();
  return texts;
}

inline QMenu* barMenu(QMainWindow* mw, const QString& title) {
  for (QAction* a : mw->menuBar()->actions())
    if (a->text() == title) return a->menu();
  return nullptr;
}

// Triggers the item `item` of the menu `title` of the current menu bar.
inline bool triggerItem(QMainWindow* mw, const QString& title, const QString& item) {
  QMenu* menu = barMenu(mw, title);
  if (!menu) return false;
  for (QAction* a : menu->actions())
    if (a->text() == item && a->isEnabled() && a->isVisible()) {
      a->trigger();
      return true;
    }
  return false;
}

inline QString artifact(const QString& name) {
  QDir().mkpath(QStringLiteral(VARNEK_ARTIFACT_DIR));
  return QStringLiteral(VARNEK_ARTIFACT_DIR "/%1.png").arg(name);
}

inline QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Starts the workbench as the program does and makes its window active, so
// accelerators reach it; null when it did not come up.
inline CMainFrame* startWorkbench(std::unique_ptr<CVarnekApp>& app, const QStringList& arguments) {
  app = std::make_unique<CVarnekApp>();
  if (!app->InitInstance(arguments)) return nullptr;
  CMainFrame* mw = app->mainFrame();
  if (!QTest::qWaitForWindowExposed(mw)) return nullptr;
  mw->activateWindow();
  if (!QTest::qWaitForWindowActive(mw)) return nullptr;
  return mw;
}

// Reads `path` as set A of the active document and polygonizes it with the
// given grid size, through the menus.
inline bool openAndPolygonize(CMainFrame* mw, const QString& path, const QString& gridSize) {
  CChildFrame* frame = mw->activeFrame();
  frame->host().answerNextOpen(path.toStdString());
  if (!triggerItem(mw, QStringLiteral("&File"), QStringLiteral("Open pwn file"))) return false;
  ModalScript script;
  script.then(QStringLiteral("dialog131"), [&](QWidget* d) {
    d->findChild<QLineEdit*>(QStringLiteral("control1000"))->setText(gridSize);
    QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("control1")), Qt::LeftButton);
  });
  if (!triggerItem(mw, QStringLiteral("&Edit"), QStringLiteral("Polygonize"))) return false;
  return script.finished() && frame->host().document().m_mesh != nullptr;
}

}  // namespace varnek::testing
