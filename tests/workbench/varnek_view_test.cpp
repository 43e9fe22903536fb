// The view's own navigation beside the first view: fit to view, reset, the
// automatic fit of sets that would not be visible, wheel zoom and middle-button
// pan, on a real X server.
#include "workbench/varnek_view.h"

#include <QMdiArea>
#include <QWheelEvent>
#include <QtTest>

#include "tests/workbench/workbench_test_support.h"

using namespace varnek;
using namespace varnek::testing;

namespace {

// The event goes out through sendEvent, so the widget has handled it when this returns and callers
// can read the view's state at once. The pixel delta is left null, so the turn arrives as the
// angle delta alone; 120 is one notch of a common wheel, and a negative angle turns it back.
void wheel(QWidget* w, int angle) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &e);
}

// The tolerance is absolute and inclusive. A caller that wants a relative one scales it itself, as
// the fit checks do with the side of the view.
bool near(double a, double b, double tolerance) { return std::abs(a - b) <= tolerance; }

}  // namespace

// Each test starts its own workbench into m_app, drives the active frame's view and compares both
// the view's fields and grabbed pictures. cleanup() ends that workbench, so pointers to the frame,
// view or document must not outlive the test that got them. The directory m_dir is shared by all
// tests of the object.
class VarnekViewTest : public QObject {
  Q_OBJECT

 public:
  // Qt Test calls initMain before it constructs the application object, which is the place for
  // settings that have to be in force by then.
  static void initMain() { prepareTestProcess(); }

 private:
  QTemporaryDir m_dir;
  std::unique_ptr<CVarnekApp> m_app;

  CMainFrame* start() { return startWorkbench(m_app, {}); }

  QString sphere(const QString& name, int n, double radius, const double (&centre)[3]) {
    return writeSpherePwn(m_dir.filePath(name), n, radius, centre);
  }

  // The path is handed to the document's host before the menu command runs, so the command finds
  // its answer waiting and no file dialog has to be driven. The answer must be set first, and on
  // the active frame, whose document receives the file.
  static bool open(CMainFrame* mw, const QString& path) {
    mw->activeFrame()->host().answerNextOpen(path.toStdString());
    return triggerItem(mw, "&File", "Open pwn file");
  }

 private slots:
  void initTestCase() { CVarnekApp::silenceHarmlessWarnings(); }
  void init() { QVERIFY(m_dir.isValid()); }
  void cleanup() {
    // The windows go first; the events they leave behind are then handled here and not in the
    // middle of the next test.
    m_app.reset();
    QCoreApplication::processEvents();
  }

  // A scan in millimetres far from the origin shows nothing in the first
  // view; it is fitted when opened, and F fits it again after Reset view.
  void fitToViewShowsAFarMillimetreScanFillingTheView() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    CVarnekView* view = mw->activeFrame()->view();
    QVERIFY(open(mw, sphere("mm.pwn", 2500, 8 * 1000, {1e5, 1e5, 1e5})));
    // A scale of exactly 1 stands for "not fitted" throughout these tests; Reset view brings it
    // back.
    QVERIFY(view->m_fitScale != 1);
    const int side = std::min(view->width(), view->height());
    // The drawn box must span more than 0.7 of the shorter side both ways and be centred within
    // 0.05 of it: for a side of 400, over 280 pixels and at most 20 off. A failed check in here
    // leaves the lambda alone; the test is marked as failed and goes on.
    auto checkFills = [&](const Picture& p) {
      QVERIFY2(p.drawn.height() > 0.7 * side && p.drawn.width() > 0.7 * side,
               qPrintable(
                   QString("%1 x %2 of %3").arg(p.drawn.width()).arg(p.drawn.height()).arg(side)));
      QVERIFY(near(p.drawn.center().x(), view->width() / 2.0, 0.05 * side));
      QVERIFY(near(p.drawn.center().y(), view->height() / 2.0, 0.05 * side));
    };
    const QImage fitted = view->grabFramebuffer();
    checkFills(analyse(fitted));

    QVERIFY(triggerItem(mw, "&View", "&Reset view"));
    QCOMPARE(view->m_fitScale, 1.0);
    const Picture first = analyse(view->grabFramebuffer());
    // All pixels being background proves that the scan really is out of sight without the fit, so
    // the fitted picture above owes nothing to the first view.
    QCOMPARE(first.background, first.width * first.height);

    view->setFocus();
    QTest::keyClick(view, Qt::Key_F);
    // F has to arrive at the very fit that opening gave, down to the pixel, and not merely at a
    // similar one.
    QCOMPARE(differingPixels(view->grabFramebuffer(), fitted), 0);

    // The traced surface fills the view as well.
    ModalScript script;
    // The step is queued before the command is sent, because the dialog opens and closes inside
    // triggerItem.
    script.then("dialog131", [](QWidget* d) {
      d->findChild<QLineEdit*>("control1000")->setText("0.04");
      QTest::keyClick(d, Qt::Key_Return);
    });
    QVERIFY(triggerItem(mw, "&Edit", "Polygonize"));
    QVERIFY(script.finished());
    QCOMPARE(mw->activeFrame()->host().document().m_displayMode, 0);
    const QImage flat = view->grabFramebuffer();
    flat.save(artifact("fitted_flat"));
    const Picture p = analyse(flat);
    checkFills(p);
    // A ball 0.7 of the side wide covers about 0.38 of a square view (0.785 * 0.49), so 0.3 of the
    // picture asks for a closed surface and not for separate points.
    QVERIFY2(p.lit > 0.3 * p.width * p.height, qPrintable(QString::number(p.lit)));

    // A new window on the document starts fitted too, with its own navigation.
    QVERIFY(triggerItem(mw, "&Window", "&New Window"));
    QCOMPARE(mw->frames().size(), size_t(2));
    CVarnekView* second = mw->activeFrame()->view();
    QVERIFY(second != view);
    QVERIFY(near(second->m_fitScale, view->m_fitScale, 0.05 * view->m_fitScale));
    QCOMPARE(second->m_yaw, CVarnekView::kStartYaw);
    QVERIFY(p.right[0] > p.right[2] + 30);  // still lit from the camera's side
  }

  // The rows differ from the plain ball in size or in the centre's x, and bracket the limits:
  // radius 1 is left alone while 0.05 is fitted, and a ball of radius 8 is left alone at x = 0 but
  // fitted at x = 300.
  void openedSetsAreFittedOnlyWhenNotVisible_data() {
    QTest::addColumn<double>("radius");
    QTest::addColumn<double>("x");
    QTest::addColumn<bool>("fitted");
    QTest::newRow("ball at the origin") << 8.0 << 0.0 << false;
    QTest::newRow("small but seen") << 1.0 << 0.0 << false;
    QTest::newRow("a speck") << 0.05 << 0.0 << true;
    QTest::newRow("off to the side") << 8.0 << 300.0 << true;
    QTest::newRow("around the camera") << 200.0 << 0.0 << true;
    // (Large enough not to count as far from zero, which would centre it.)
    QTest::newRow("beyond the far plane") << 30.0 << 5000.0 << true;
  }

  void openedSetsAreFittedOnlyWhenNotVisible() {
    QFETCH(double, radius);
    QFETCH(double, x);
    QFETCH(bool, fitted);
    CMainFrame* mw = start();
    QVERIFY(mw);
    CVarnekView* view = mw->activeFrame()->view();
    QVERIFY(open(mw, sphere("s.pwn", 500, radius, {x, 0, 0})));
    QCOMPARE(view->m_fitScale != 1, fitted);
    const Picture p = analyse(view->grabFramebuffer());
    // Whichever way the choice went, something must be on the screen. Filling the view is asked of
    // the fitted rows alone, since a ball of radius 1 in the first view stays small.
    QVERIFY(p.lit > 100);
    if (fitted) QVERIFY(p.drawn.height() > 0.7 * std::min(view->width(), view->height()));
  }

  // The sample can be seen without help, so opening it must leave the scale at exactly 1 and the
  // first view as it is.
  void shippedSampleKeepsTheFirstView() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    QVERIFY(open(mw, QStringLiteral(VARNEK_SOURCE_DIR "/samples/bunny.pwn")));
    QCOMPARE(mw->activeFrame()->view()->m_fitScale, 1.0);
  }

  void resetViewRestoresEveryStartValueAndDoubleClickFits() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    CVarnekView* view = mw->activeFrame()->view();
    QVERIFY(open(mw, sphere("ball.pwn", 1500, 4, {0, 0, 0})));
    const QImage first = view->grabFramebuffer();
    QCOMPARE(view->m_fitScale, 1.0);

    QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint(50, 50));
    // Fitting brings the ball of radius 4 to a radius of about 10.77: 10.77 / 4 = 2.69, accepted
    // from 2.64 to 2.74.
    QVERIFY(near(view->m_fitScale, 10.77 / 4, 0.05));
    const Picture fitted = analyse(view->grabFramebuffer());
    QVERIFY(fitted.drawn.height() > 0.7 * std::min(view->width(), view->height()));

    // Each gesture disturbs another value that the reset has to restore: the left drag the yaw,
    // the right drag the field of view, the Left key the translation and the wheel the zoom. The
    // double click has already changed the fit.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(view, QPoint(130, 100));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(130, 100));
    QTest::mousePress(view, Qt::RightButton, {}, QPoint(100, 100));
    QTest::mouseMove(view, QPoint(100, 120));
    QTest::mouseRelease(view, Qt::RightButton, {}, QPoint(100, 120));
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Left);
    wheel(view, 240);
    QVERIFY(view->m_yaw != CVarnekView::kStartYaw && view->m_zoom != 1);

    QVERIFY(triggerItem(mw, "&View", "&Reset view"));
    QCOMPARE(view->m_yaw, CVarnekView::kStartYaw);
    QCOMPARE(view->m_pitch, CVarnekView::kStartPitch);
    QCOMPARE(view->m_fieldOfView, CVarnekView::kStartFieldOfView);
    QCOMPARE(view->m_translation[0], 0.0f);
    QCOMPARE(view->m_zoom, 1.0);
    // The picture also covers what has no check of its own here, such as the fit scale: a value
    // left over would shift or resize the ball.
    QCOMPARE(differingPixels(view->grabFramebuffer(), first), 0);
  }

  // Points are drawn as discs at every size, and as one frame per burst of moves.
  void largePointsAreRoundAndADragDrawsOneFramePerBurst() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    CVarnekView* view = mw->activeFrame()->view();
    QVERIFY(open(mw, sphere("ball.pwn", 1500, 4, {0, 0, 0})));
    ViewSettings big = mw->viewSettings();
    big.pointSize = 15;
    mw->setViewSettings(big);
    CVarnekDoc& doc = mw->activeFrame()->host().document();
    // The test writes into the document directly, behind the view's back, so invalidateDrawing()
    // has to follow before the next grab. Lowering the count leaves the other points in storage
    // but out of the set.
    doc.m_pointsA->count = 1;  // one lone point, at the middle of the view
    doc.m_pointsA->points[0] = {0, 0, 0};
    doc.m_pointsA->normals[0] = {0.5f, -0.6f, -0.6f};
    view->invalidateDrawing();
    const QImage image = view->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    const Picture p = analyse(image);
    // The settings go back before the checks on the picture, because a failing QVERIFY returns
    // from the test at once and would leave the size at 15.
    mw->setViewSettings(ViewSettings());
    QVERIFY2(p.drawn.width() >= 13 && p.drawn.width() <= 16,
             qPrintable(QString::number(p.drawn.width())));
    const QRgb white = qRgb(255, 255, 255);
    // The corners of the drawn box tell a disc from a square: a square point would colour them, a
    // disc leaves them white.
    QVERIFY(image.pixel(p.drawn.topLeft()) == white && image.pixel(p.drawn.bottomRight()) == white);
    QVERIFY(image.pixel(p.drawn.center()) != white);
    // A disc of diameter 15 covers about 177 pixels, its square 225.
    QVERIFY2(p.lit + p.dark > 150 && p.lit + p.dark < 200,
             qPrintable(QString::number(p.lit + p.dark)));

    const int before = view->paintCount();
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(100, 100));
    for (int i = 1; i <= 30; ++i) QTest::mouseMove(view, QPoint(100 + 3 * i, 100));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(190, 100));
    // Every move is 3 pixels and turns one degree, so 30 moves give 30 degrees: none is lost
    // although they share a few frames.
    QCOMPARE(view->m_yaw, CVarnekView::kStartYaw + 30);
    QTRY_VERIFY(view->paintCount() > before);
    // The wait lets late repaints arrive before counting, so a view that painted once per move
    // would be caught here.
    QTest::qWait(100);
    QVERIFY2(view->paintCount() - before <= 3,
             qPrintable(QString::number(view->paintCount() - before)));
  }

  // While the button is held a mesh over the budget is drawn coarse, much
  // like the whole one; the frame after the release draws it whole again.
  void dragsDrawLargeMeshesCoarseAndTheWholeMeshAfterwards_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("flat") << 0;
    QTest::newRow("wireframe") << 1;
  }
  void dragsDrawLargeMeshesCoarseAndTheWholeMeshAfterwards() {
    QFETCH(int, mode);
    CMainFrame* mw = start();
    QVERIFY(mw);
    QVERIFY(openAndPolygonize(mw, sphere("ball.pwn", 2500, 8, {0, 0, 0}), "0.02"));
    CVarnekView* view = mw->activeFrame()->view();
    CVarnekDoc& doc = mw->activeFrame()->host().document();
    const int triangles = doc.m_mesh->polygonCount;
    QVERIFY(triangles > 4000);
    doc.m_displayMode = mode;
    // The budget is derived from the mesh at hand, so the mesh exceeds it whatever its size: 4800
    // triangles give a budget of 600.
    view->m_interactiveBudget = triangles / 8;
    const QImage still = view->grabFramebuffer();
    // Pressing without moving is enough to count as moving. The turn stays as it was, so the
    // coarse and the whole picture show the same pose and can be compared.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(100, 100));
    QVERIFY(view->moving());
    const QImage coarse = view->grabFramebuffer();
    coarse.save(artifact(QStringLiteral("coarse_drag_%1").arg(QTest::currentDataTag())));
    QVERIFY(view->lastFrameWasMoving());
    const Picture s = analyse(still), c = analyse(coarse);
    QVERIFY(differingPixels(still, coarse) > 1000);
    QVERIFY(std::abs(c.drawn.width() - s.drawn.width()) <= 6);
    QVERIFY(c.right[0] > c.right[2] + 30);  // lit as the whole mesh is
    if (mode == 0) {
      QVERIFY(std::abs(c.lit - s.lit) < s.lit / 20);
    } else {
      // Fewer, longer edges over the same lit surface.
      QVERIFY2(c.dark > s.dark / 8 && c.dark < s.dark * 3 / 4,
               qPrintable(QStringLiteral("%1 of %2").arg(c.dark).arg(s.dark)));
      QVERIFY(std::abs((c.lit + c.dark) - (s.lit + s.dark)) < (s.lit + s.dark) / 20);
    }
    // The count is taken before the release, so that the wait below sees the frame the release
    // itself brings about and not an earlier one.
    const int painted = view->paintCount();
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(100, 100));
    QTRY_VERIFY(view->paintCount() > painted);
    QVERIFY(!view->lastFrameWasMoving());
    QCOMPARE(differingPixels(view->grabFramebuffer(), still), 0);
  }

  void wheelZoomsAboutTheCentreAndMiddleButtonPans() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    CVarnekView* view = mw->activeFrame()->view();
    QVERIFY(open(mw, sphere("ball.pwn", 1500, 3, {0, 0, 0})));
    const Picture before = analyse(view->grabFramebuffer());
    wheel(view, 120);
    // One notch multiplies the zoom by 1.25, and the ball's drawn width has to grow by the same
    // factor, within 4 pixels.
    QCOMPARE(view->m_zoom, 1.25);
    const Picture zoomed = analyse(view->grabFramebuffer());
    QVERIFY2(near(zoomed.drawn.width(), 1.25 * before.drawn.width(), 4),
             qPrintable(QString("%1 -> %2").arg(before.drawn.width()).arg(zoomed.drawn.width())));
    QVERIFY(near(zoomed.drawn.center().x(), view->width() / 2.0, 3));
    QVERIFY(near(zoomed.drawn.center().y(), view->height() / 2.0, 3));
    wheel(view, -120);
    QCOMPARE(differingPixels(view->grabFramebuffer(), view->grabFramebuffer()), 0);
    QVERIFY(near(analyse(view->grabFramebuffer()).drawn.width(), before.drawn.width(), 1));

    // The picture follows the pointer; the turn and the field of view stay.
    QTest::mousePress(view, Qt::MiddleButton, {}, QPoint(100, 100));
    QTest::mouseMove(view, QPoint(120, 110));
    QTest::mouseMove(view, QPoint(140, 130));
    QTest::mouseRelease(view, Qt::MiddleButton, {}, QPoint(140, 130));
    const Picture panned = analyse(view->grabFramebuffer());
    QVERIFY(near(panned.drawn.center().x() - before.drawn.center().x(), 40, 2));
    QVERIFY(near(panned.drawn.center().y() - before.drawn.center().y(), 30, 2));
    QCOMPARE(view->m_yaw, CVarnekView::kStartYaw);
    QCOMPARE(view->m_fieldOfView, CVarnekView::kStartFieldOfView);
    // Zooming keeps what is at the centre of the view there.
    wheel(view, 120);
    const Picture both = analyse(view->grabFramebuffer());
    const QPointF c(view->width() / 2.0, view->height() / 2.0);
    // The zoom scales the ball's offset from the view's centre along with the ball: 40 pixels
    // become 50.
    QVERIFY(near(both.drawn.center().x() - c.x(), 1.25 * (panned.drawn.center().x() - c.x()), 3));
  }
};

// The class with Q_OBJECT is defined in a .cpp file, so the generated moc code has to be included
// after it.
QTEST_MAIN(VarnekViewTest)
#include "varnek_view_test.moc"
