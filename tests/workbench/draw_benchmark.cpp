// Frames per second of the flat, smooth and wireframe drawing of a large
// mesh and of as many points, through immediate mode and through vertex arrays. Not a test: run it
// by hand on the machine to measure (under xvfb-run for a headless one):
//   varnek_draw_benchmark [triangles] [frames]
// Then what a view builds before a command runs, its frames while one runs,
// and two documents of as many
// points read from a file: the time to open them, to tile them and to quit
// through File, Exit.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "document/varnek_doc.h"
#include "workbench/application.h"
#include "workbench/drawing.h"
#include "workbench/main_frame.h"
#include "workbench/qt_platform.h"
#include "workbench/varnek_view.h"

using namespace varnek;

namespace {

// A latitude-longitude sphere of radius 8 with about `triangles` triangles.
std::unique_ptr<PolygonMesh> sphereMesh(int triangles) {
  const int rings = std::max(4, static_cast<int>(std::sqrt(triangles / 2.0)));
  const int segments = rings;
  auto mesh = std::make_unique<PolygonMesh>();
  mesh->setVertexCount((rings + 1) * segments);
  for (int r = 0; r <= rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const double theta = std::numbers::pi * r / rings, phi = 2 * std::numbers::pi * s / segments;
      mesh->vertices[r * segments + s] = {float(8 * std::sin(theta) * std::cos(phi)),
                                          float(8 * std::sin(theta) * std::sin(phi)),
                                          float(8 * std::cos(theta))};
    }
  mesh->setPolygonCount(2 * rings * segments);
  int p = 0;
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const int a = r * segments + s, b = r * segments + (s + 1) % segments;
      const int c = a + segments, d = b + segments;
      for (auto tri : {std::array<int, 3>{a, c, b}, std::array<int, 3>{b, c, d}}) {
        mesh->setPolygon(p, 3);
        int* idx = mesh->polygon(p++);
        idx[0] = tri[0], idx[1] = tri[1], idx[2] = tri[2];
      }
    }
  return mesh;
}

}  // namespace

int main(int argc, char** argv) {
  CVarnekApp::prepare();
  QApplication application(argc, argv);
  const int triangles = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int frames = argc > 2 ? std::atoi(argv[2]) : 10;
  CVarnekApp app;
  if (!app.InitInstance({})) return 2;
  CMainFrame* mw = app.mainFrame();
  CChildFrame* frame = mw->activeFrame();
  frame->showMaximized();
  // Frames are only drawn once the window system shows the window.
  QElapsedTimer wait;
  wait.start();
  while (!(mw->windowHandle() && mw->windowHandle()->isExposed()) && wait.elapsed() < 10000)
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  CVarnekDoc& doc = frame->host().document();
  doc.m_mesh = sphereMesh(triangles);
  doc.m_mesh->computeFaceNormals();
  doc.m_mesh->computeVertexNormals();
  CVarnekView* view = frame->view();
  std::printf("%d triangles, view %dx%d, %s\n", doc.m_mesh->polygonCount, view->width(),
              view->height(), qPrintable(view->glVersion()));
  // As many points as triangles, on the same sphere.
  doc.m_pointsA = std::make_unique<PointSet>();
  doc.m_pointsA->allocate(triangles);
  const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < triangles; ++i) {
    const double z = 1.0 - 2.0 * (i + 0.5) / triangles, r = std::sqrt(1.0 - z * z),
                 phi = golden * i;
    const float x = float(r * std::cos(phi)), y = float(r * std::sin(phi));
    doc.m_pointsA->setPoint(i, 8 * x, 8 * y, 8 * float(z));
    doc.m_pointsA->setNormal(i, -x, -y, -float(z));
  }
  const struct {
    const char* name;
    int mode;
  } modes[] = {{"flat", 0}, {"smooth", 4}, {"wireframe", 1}, {"points", 2}};
  for (DrawPath path : {DrawPath::immediate, DrawPath::arrays}) {
    setDrawPath(path);
    for (const auto& m : modes) {
      doc.m_displayMode = m.mode;
      view->invalidateDrawing();
      view->renderToFramebuffer();  // builds the arrays once
      QElapsedTimer clock;
      clock.start();
      int painted = view->paintCount();
      for (int i = 0; i < frames; ++i) {
        view->m_yaw += 1;
        view->renderToFramebuffer();
      }
      painted = view->paintCount() - painted;
      if (getenv("SAVE"))
        view->grabFramebuffer()
            .copy(400, 250, 200, 150)
            .scaled(800, 600)
            .save(QString("/tmp/i19/%1_%2.png").arg(m.name).arg(getenv("SAVE")));
      const double seconds = clock.nsecsElapsed() / 1e9;
      std::printf("%-9s %-9s %6.2f frames/s (%.0f ms per frame, %d frames drawn)\n",
                  path == DrawPath::immediate ? "immediate" : "arrays", m.name, frames / seconds,
                  1000 * seconds / frames, painted);
      std::fflush(stdout);
    }
  }

  // The same frames while a drag goes on: larger meshes and point sets coarse.
  setDrawPath(DrawPath::arrays);
  view->m_leftDrag = 1;
  for (const auto& m : modes) {
    doc.m_displayMode = m.mode;
    view->invalidateDrawing();
    QElapsedTimer build;
    build.start();
    view->renderToFramebuffer();  // builds the coarse arrays once
    const double first = build.nsecsElapsed() / 1e6;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < frames; ++i) {
      view->m_yaw += 1;
      view->renderToFramebuffer();
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    std::printf("dragging  %-9s %6.2f frames/s (%.0f ms per frame, first %.0f ms)\n", m.name,
                frames / seconds, 1000 * seconds / frames, first);
    std::fflush(stdout);
    if (std::getenv("VARNEK_PICTURES"))
      view->grabFramebuffer().save(
          QStringLiteral("%1/%2.png").arg(qEnvironmentVariable("VARNEK_PICTURES")).arg(m.name));
  }
  view->m_leftDrag = 0;

  // A command about to run: what the view builds so that it can draw and
  // turn while the command works, after a still frame (the whole arrays are
  // there) and after a command changed the document (nothing is there).
  for (const auto& m : modes) {
    doc.m_displayMode = m.mode;
    view->invalidateDrawing();
    view->renderToFramebuffer();
    QElapsedTimer after;
    after.start();
    view->prepareForRun();
    const double still = after.nsecsElapsed() / 1e6;
    view->invalidateDrawing();
    after.restart();
    view->prepareForRun();
    std::printf("prepare   %-9s %.0f ms after a still frame, %.0f ms from nothing\n", m.name, still,
                after.nsecsElapsed() / 1e6);
    std::fflush(stdout);
  }

  // Frames while a Polygonize of the points runs beside the view (flat mesh
  // shown, a drag going on), and how soon Cancel ends the run.
  {
    doc.m_displayMode = 0;
    view->invalidateDrawing();
    view->renderToFramebuffer();
    QtPlatform& host = frame->host();
    CPolygonizationDlg& dlg = doc.m_polygonizationDlg;
    dlg.m_xMin = dlg.m_yMin = dlg.m_zMin = -9;
    dlg.m_xMax = dlg.m_yMax = dlg.m_zMax = 9;
    dlg.m_gridSize = 0.002f;
    std::vector<double> frameTimes;
    QElapsedTimer cancelled, running;
    double cancelMs = -1;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      // The dialogs (the parameters, then the stopped run's message) take their defaults.
      if (QWidget* modal = QApplication::activeModalWidget()) {
        if (cancelled.isValid() && cancelMs < 0) cancelMs = cancelled.nsecsElapsed() / 1e6;
        QMetaObject::invokeMethod(modal, "accept", Qt::QueuedConnection);
        return;
      }
      if (!host.documentBusy() || cancelled.isValid()) return;
      if (!running.isValid()) running.start();
      // A second into the work, a drag of 30 frames; then Cancel.
      if (running.elapsed() < 1000) return;
      view->m_leftDrag = 1;
      if (frameTimes.size() < 30) {
        view->m_yaw += 1;
        view->repaint();
        frameTimes.push_back(view->lastFrameTime());
        return;
      }
      view->m_leftDrag = 0;
      cancelled.start();
      host.cancelRun();
    });
    driver.start(5);
    mw->onCommand(command::kPolygonize);
    driver.stop();
    std::sort(frameTimes.begin(), frameTimes.end());
    if (!frameTimes.empty())
      std::printf("during a run: %zu drag frames of %d triangles, %.0f to %.0f ms (median %.0f)\n",
                  frameTimes.size(), doc.m_mesh->polygonCount, frameTimes.front(),
                  frameTimes.back(), frameTimes[frameTimes.size() / 2]);
    std::printf("during a run: Cancel ended the work in %.0f ms\n", cancelMs);
    std::fflush(stdout);
  }

  // Quitting with two documents of that many points, read from a file, on the screen.
  setDrawPath(DrawPath::arrays);
  const QString file = QDir::temp().filePath(QStringLiteral("varnek_draw_benchmark.pwn"));
  if (!writePwn(*doc.m_pointsA, QFile::encodeName(file).toStdString()).ok) return 1;
  frame->close();
  QElapsedTimer open;
  open.start();
  if (!mw->openFile(file) || !mw->openFile(file)) return 1;
  std::printf("opened twice: %.0f ms\n", open.nsecsElapsed() / 1e6);
  QFile::remove(file);
  // Until the frames the tiling asked for are drawn, nothing else (Exit) is done.
  QElapsedTimer settle;
  settle.start();
  mw->onCommand(command::kTile);
  for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  std::printf("tile two documents of %d points: %.0f ms until drawn\n", triangles,
              settle.nsecsElapsed() / 1e6 - 200);
  // Then File, Exit over the views, as a user quits.
  QMenu* fileMenu = mw->documentMenus().front();
  fileMenu->popup(mw->mapToGlobal(QPoint(5, 25)));
  for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  QElapsedTimer quit;
  quit.start();
  for (QAction* a : fileMenu->actions())
    if (a->text() == QStringLiteral("E&xit")) a->trigger();
  fileMenu->hide();
  QApplication::processEvents();
  std::printf("quit with two documents of %d points: %.0f ms\n", triangles,
              quit.nsecsElapsed() / 1e6);

  return 0;
}
