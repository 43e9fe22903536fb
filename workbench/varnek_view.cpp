#include "workbench/varnek_view.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMatrix4x4>
#include <QMouseEvent>
#include <QOpenGLFramebufferObject>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "document/varnek_doc.h"
#include "workbench/draw_contents.h"
#include "workbench/main_frame.h"
#include "workbench/qt_platform.h"
#include "workbench/scene_bounds.h"

namespace varnek {

namespace {

constexpr double kNear = 10, kFar = 4000;
// Fit to view: the objects' sphere spans this fraction of the view's smaller side.
constexpr double kFitFraction = 0.8;
// Objects whose picture is smaller than this fraction of the view's smaller
// side are fitted when opened.
constexpr double kSmallestVisible = 0.02;
constexpr double kZoomLimit = 1e4;

double radians(double degrees) { return degrees * std::numbers::pi / 180; }

}  // namespace

CVarnekView::CVarnekView(CVarnekDoc& doc, QtPlatform& host, QWidget* parent)
    : QOpenGLWidget(parent), m_doc(doc), m_host(host) {
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(1, 1);
  m_wheelSettle = new QTimer(this);
  m_wheelSettle->setSingleShot(true);
  m_wheelSettle->setInterval(200);
  connect(m_wheelSettle, &QTimer::timeout, this, [this] {
    if (m_lastFrameMoving) update();
  });
  m_host.addView(this);
}

CVarnekView::~CVarnekView() {
  if (context()) {
    makeCurrent();
    const GLuint texture = m_roundPointTexture;
    if (texture) glDeleteTextures(1, &texture);
    for (DrawCache* cache : {&m_meshCache, &m_pointsACache, &m_pointsBCache})
      cache->releaseBuffer();
    doneCurrent();
  }
  m_host.removeView(this);
}

void CVarnekView::renderNow() {
  if (!isVisible()) return;
  const int before = m_paintCount;
  repaint();
  // The toolkit may hold a repaint back while the window's last frame is
  // still being presented; then the frame follows as soon as it can.
  if (m_paintCount == before) update();
}

void CVarnekView::renderToFramebuffer() {
  makeCurrent();
  paintGL();
  glFinish();
  doneCurrent();
}

void CVarnekView::invalidateDrawing() {
  m_meshCache.invalidate();
  m_pointsACache.invalidate();
  m_pointsBCache.invalidate();
}

float CVarnekView::wireframeFieldOfView() const {
  // The wireframe's push-back is in world units: under a fit it is scaled
  // back, so that it stays the same in the picture.
  const float fieldOfView = m_host.firstViewFieldOfView();
  return fitted() ? static_cast<float>(fieldOfView / m_fitScale) : fieldOfView;
}

void CVarnekView::prepareForRun(bool coarse) {
  m_preparedMode = -1;
  if (!isValid()) return;  // never shown: nothing to draw from yet
  makeCurrent();
  m_preparedMode =
      PrepareContents(m_doc, *this, wireframeFieldOfView(), coarse ? m_interactiveBudget : 0);
  doneCurrent();
}

void CVarnekView::initializeGL() {
  SetupRendering();
  m_roundPointTexture = makeRoundPointTexture();
}

// Called with an identity model-view matrix, so the light positions are in eye
// coordinates and the lights stay fixed relative to the camera.
void CVarnekView::SetupRendering() {
  glClearColor(1, 1, 1, 0);

  const GLfloat red[] = {1, 0, 0, 1}, green[] = {0, 1, 0, 1}, blue[] = {0, 0, 1, 1};
  const GLfloat pos3[] = {52, 16, 50, 0}, dir3[] = {-52, -16, -50};
  const GLfloat pos4[] = {26, 48, 50, 0}, dir4[] = {-26, -48, -50};
  const GLfloat pos5[] = {-16, 52, 50, 0}, dir5[] = {16, -52, -50};
  struct Light {
    GLenum id;
    const GLfloat* position;
    const GLfloat* direction;
    const GLfloat* colour;
  };
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  for (const Light& l : {Light{GL_LIGHT3, pos3, dir3, red}, Light{GL_LIGHT4, pos4, dir4, green},
                         Light{GL_LIGHT5, pos5, dir5, blue}}) {
    glLightfv(l.id, GL_POSITION, l.position);
    glLightfv(l.id, GL_SPOT_DIRECTION, l.direction);
    glLightfv(l.id, GL_DIFFUSE, l.colour);
    glLightfv(l.id, GL_SPECULAR, l.colour);
  }
  const GLfloat ambient[] = {0.3f, 0.3f, 0.3f, 0.5f};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);

  const GLfloat specular[] = {0.5f, 0.5f, 0.5f, 0.5f};
  const GLfloat diffuse[] = {1, 1, 1, 0.3f};
  const GLfloat none[] = {0, 0, 0, 0};
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, none);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 128);

  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT3);
  glEnable(GL_LIGHT4);
  glEnable(GL_LIGHT5);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glEnable(GL_POINT_SMOOTH);
  glHint(GL_POINT_SMOOTH_HINT, GL_NICEST);
  glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
  glLineWidth(0.5f);
  glPointSize(2);
}

void CVarnekView::setupProjection(int cx, int cy) {
  // A minimised window has no height; any aspect keeps the matrices finite.
  const double aspect = cy > 0 ? static_cast<double>(cx) / cy : 1.0;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  if (m_zoom != 1 || m_pan[0] != 0 || m_pan[1] != 0) {
    glTranslated(m_pan[0], m_pan[1], 0);
    glScaled(m_zoom, m_zoom, 1);
  }
  gluPerspective(m_fieldOfView, aspect, kNear, kFar);

  // Up = normalise(dx dz, dy dz, dx^2 + dy^2): world +z points up on the screen.
  const double dx = m_centre[0] - m_eye[0], dy = m_centre[1] - m_eye[1],
               dz = m_centre[2] - m_eye[2];
  double up[3] = {dx * dz, dy * dz, dx * dx + dy * dy};
  const double len = std::sqrt(up[0] * up[0] + up[1] * up[1] + up[2] * up[2]);
  if (len > 0)
    for (double& u : up) u /= len;
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  gluLookAt(m_eye[0], m_eye[1], m_eye[2], m_centre[0], m_centre[1], m_centre[2], up[0], up[1],
            up[2]);
}

void CVarnekView::resizeGL(int w, int h) {
  // Qt sets the viewport (in device pixels) before every paint.
  setupProjection(w, h);
}

void CVarnekView::paintGL() {
  QElapsedTimer clock;
  clock.start();
  ++m_paintCount;
  if (m_glVersion.isEmpty()) {
    m_glVersion = QString::fromLatin1(reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    GLint r = 0, g = 0, b = 0, d = 0;
    glGetIntegerv(GL_RED_BITS, &r);
    glGetIntegerv(GL_GREEN_BITS, &g);
    glGetIntegerv(GL_BLUE_BITS, &b);
    glGetIntegerv(GL_DEPTH_BITS, &d);
    m_colourBits = r + g + b;
    m_depthBits = d;
  }
  // The camera set-up is repeated here so that nothing the toolkit does to
  // the context between frames can leave a stale matrix behind.
  setupProjection(width(), height());

  const ViewSettings& settings = m_host.mainFrame().viewSettings();
  const QColor& background = settings.background;
  glClearColor(background.redF(), background.greenF(), background.blueF(), 0);
  glPointSize(settings.pointSize * m_imageFactor);
  glLineWidth(0.5f * m_imageFactor);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glTranslatef(m_translation[0], m_translation[1], m_translation[2]);
  glRotatef(m_pitch, m_pitchAxis[0], m_pitchAxis[1], m_pitchAxis[2]);
  glRotatef(m_yaw, m_yawAxis[0], m_yawAxis[1], m_yawAxis[2]);
  const bool isFitted = fitted();
  if (isFitted) {
    glScaled(m_fitScale, m_fitScale, m_fitScale);
    glTranslated(-m_fitCentre[0], -m_fitCentre[1], -m_fitCentre[2]);
    // The scale would lengthen or shorten the normals, and with them the light.
    glEnable(GL_RESCALE_NORMAL);
  }
  setRoundPointTexture(m_roundPointTexture);
  m_lastFrameMoving = moving() && m_imageFactor == 1;
  setInteractiveBudget(m_lastFrameMoving ? m_interactiveBudget : 0);
  // While a command is at work on the document, the frame comes from what
  // was prepared when it could last be read.
  if (m_host.documentBusy())
    DrawPreparedContents(*this, m_preparedMode, settings.colourSetB);
  else
    DrawContents(m_doc, *this, wireframeFieldOfView(), settings.colourSetB);
  setInteractiveBudget(0);
  setRoundPointTexture(0);
  if (isFitted) glDisable(GL_RESCALE_NORMAL);
  glPopMatrix();
  // The window has no alpha channel of its own, but the toolkit composites
  // this framebuffer with its alpha: make every pixel opaque, colours untouched.
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(background.redF(), background.greenF(), background.blueF(), 0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Waiting for the driver here costs nothing the frame would not wait for
  // anyway, and makes the frame time the drawing's.
  glFinish();
  m_lastFrameTime = clock.nsecsElapsed() / 1e6;
  m_host.mainFrame().viewDrawn(this, m_lastFrameTime);
}

QImage CVarnekView::renderImage(int factor) {
  if (factor <= 1) return grabFramebuffer().convertToFormat(QImage::Format_RGB32);
  if (factor > kLargestImageFactor) return {};
  makeCurrent();
  GLint largest = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &largest);
  const QSize size(width() * factor, height() * factor);
  QImage image;
  if (size.width() <= largest && size.height() <= largest) {
    QOpenGLFramebufferObject target(size, QOpenGLFramebufferObject::Depth);
    if (target.isValid() && target.bind()) {
      glViewport(0, 0, size.width(), size.height());
      m_imageFactor = factor;
      paintGL();
      m_imageFactor = 1;
      image = target.toImage(false).convertToFormat(QImage::Format_RGB32);
      target.release();
    }
  }
  doneCurrent();
  return image;
}

void CVarnekView::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  if (e->button() == Qt::LeftButton) {
    m_leftDrag = 1;
    m_lastMouse[0] = p.x();
    m_lastMouse[1] = p.y();
  } else if (e->button() == Qt::RightButton) {
    m_rightDrag = 1;
    m_lastMouse[0] = p.x();
    m_lastMouse[1] = p.y();
  } else if (e->button() == Qt::MiddleButton) {
    m_middleDrag = 1;
    m_panMouse[0] = p.x();
    m_panMouse[1] = p.y();
  }
  e->accept();
}

void CVarnekView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) m_leftDrag = 0;
  if (e->button() == Qt::RightButton) m_rightDrag = 0;
  if (e->button() == Qt::MiddleButton) m_middleDrag = 0;
  // The movement is over: the whole scene once more, if it was drawn coarse.
  if (m_lastFrameMoving && !moving()) update();
  e->accept();
}

bool CVarnekView::moving() const {
  return m_leftDrag || m_rightDrag || m_middleDrag || m_wheelSettle->isActive();
}

void CVarnekView::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  const int x = p.x(), y = p.y();
  if (m_leftDrag) {
    // Integer division per event: steps shorter than 3 pixels turn nothing.
    m_yaw += (x - m_lastMouse[0]) / 3;
    m_pitch += (y - m_lastMouse[1]) / 3;
    m_lastMouse[0] = x;
    m_lastMouse[1] = y;
    // One frame for all the moves that came in while the last one was drawn:
    // a slow frame never leaves a queue of frames behind the mouse.
    update();
  } else if (m_rightDrag) {
    // Downward widens the field of view; it is not limited.
    m_fieldOfView += (y - m_lastMouse[1]) * 0.05f;
    m_lastMouse[0] = x;
    m_lastMouse[1] = y;
    update();
  } else if (m_middleDrag) {
    // The picture follows the pointer.
    m_pan[0] += 2.0 * (x - m_panMouse[0]) / std::max(1, width());
    m_pan[1] -= 2.0 * (y - m_panMouse[1]) / std::max(1, height());
    m_panMouse[0] = x;
    m_panMouse[1] = y;
    update();
  }
  e->accept();
}

void CVarnekView::mouseDoubleClickEvent(QMouseEvent* e) {
  // The second press of the click is still a press, for the drag rule.
  mousePressEvent(e);
  if (e->button() == Qt::LeftButton) fitToView();
}

void CVarnekView::wheelEvent(QWheelEvent* e) {
  const int steps = e->angleDelta().y();
  if (steps != 0) {
    m_wheelSettle->start();
    zoomBy(std::pow(1.25, steps / 120.0));
  }
  e->accept();
}

void CVarnekView::zoomBy(double factor) {
  if (!(factor > 0) || !std::isfinite(factor)) return;
  const double zoom = std::clamp(m_zoom * factor, 1 / kZoomLimit, kZoomLimit);
  // The picture point at the centre, -pan / zoom, stays there.
  const double ratio = zoom / m_zoom;
  m_pan[0] *= ratio;
  m_pan[1] *= ratio;
  m_zoom = zoom;
  update();
}

// === Fit to view

namespace {

// The camera's model-view matrix with the transformations of the first view,
// as setupProjection and paintGL build it, without the fit.
QMatrix4x4 sceneMatrix(const CVarnekView& v) {
  QMatrix4x4 m;
  const double dx = v.m_centre[0] - v.m_eye[0], dy = v.m_centre[1] - v.m_eye[1],
               dz = v.m_centre[2] - v.m_eye[2];
  const QVector3D up(float(dx * dz), float(dy * dz), float(dx * dx + dy * dy));
  m.lookAt(QVector3D(float(v.m_eye[0]), float(v.m_eye[1]), float(v.m_eye[2])),
           QVector3D(float(v.m_centre[0]), float(v.m_centre[1]), float(v.m_centre[2])),
           up.normalized());
  m.translate(v.m_translation[0], v.m_translation[1], v.m_translation[2]);
  m.rotate(v.m_pitch, v.m_pitchAxis[0], v.m_pitchAxis[1], v.m_pitchAxis[2]);
  m.rotate(v.m_yaw, v.m_yawAxis[0], v.m_yawAxis[1], v.m_yawAxis[2]);
  return m;
}

}  // namespace

void CVarnekView::fitToView() {
  const SceneBounds b = m_host.sceneBounds();
  if (b.empty) return;
  const double dx = m_eye[0] - m_centre[0], dy = m_eye[1] - m_centre[1],
               dz = m_eye[2] - m_centre[2];
  const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
  // Half the view's smaller side as the tangent of its angle from the axis.
  const double aspect = height() > 0 ? double(width()) / height() : 1.0;
  const double halfAngle = std::clamp(std::abs(double(m_fieldOfView)) / 2, 0.05, 89.0);
  const double tangent = std::tan(radians(halfAngle)) * std::min(1.0, aspect);
  // A sphere of radius r at the distance of the target is seen under the
  // angle asin(r / distance): that angle is to take kFitFraction of the side.
  const double radius = distance * std::sin(std::atan(kFitFraction * tangent));
  m_fitScale = b.radius > 0 ? radius / b.radius : 1;
  for (int k = 0; k < 3; ++k) m_fitCentre[k] = b.centre[k];
  for (float& t : m_translation) t = 0;
  m_zoom = 1;
  m_pan[0] = m_pan[1] = 0;
  update();
}

void CVarnekView::resetView() {
  m_pitch = kStartPitch;
  m_yaw = kStartYaw;
  m_fieldOfView = kStartFieldOfView;
  for (float& t : m_translation) t = 0;
  m_fitScale = 1;
  for (double& c : m_fitCentre) c = 0;
  m_zoom = 1;
  m_pan[0] = m_pan[1] = 0;
  update();
}

bool CVarnekView::objectsVisible() const {
  const SceneBounds b = m_host.sceneBounds();
  if (b.empty) return true;
  QMatrix4x4 model = sceneMatrix(*this);
  model.scale(float(m_fitScale));
  model.translate(-float(m_fitCentre[0]), -float(m_fitCentre[1]), -float(m_fitCentre[2]));
  const double aspect = height() > 0 ? double(width()) / height() : 1.0;
  QMatrix4x4 projection;
  projection.perspective(m_fieldOfView, float(aspect), float(kNear), float(kFar));
  double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
  for (int corner = 0; corner < 8; ++corner) {
    const QVector3D p(float(corner & 1 ? b.max[0] : b.min[0]),
                      float(corner & 2 ? b.max[1] : b.min[1]),
                      float(corner & 4 ? b.max[2] : b.min[2]));
    const QVector3D eye = model.map(p);
    // Behind the camera, nearer than the near plane or beyond the far one:
    // the picture is cut or scattered.
    if (-eye.z() < kNear || -eye.z() > kFar) return false;
    const QVector3D q = projection.map(eye);
    x0 = std::min(x0, double(q.x())), x1 = std::max(x1, double(q.x()));
    y0 = std::min(y0, double(q.y())), y1 = std::max(y1, double(q.y()));
  }
  x0 = m_pan[0] + m_zoom * x0, x1 = m_pan[0] + m_zoom * x1;
  y0 = m_pan[1] + m_zoom * y0, y1 = m_pan[1] + m_zoom * y1;
  const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  if (std::abs(cx) > 1 || std::abs(cy) > 1) return false;
  const double w = std::max(1, width()), h = std::max(1, height());
  const double extent = std::max((x1 - x0) * w / 2, (y1 - y0) * h / 2);
  return extent >= kSmallestVisible * std::min(w, h);
}

bool CVarnekView::fitIfNotVisible() {
  const bool cleared = m_fitScale != 1 || m_fitCentre[0] != 0 || m_fitCentre[1] != 0 ||
                       m_fitCentre[2] != 0 || m_zoom != 1 || m_pan[0] != 0 || m_pan[1] != 0;
  m_fitScale = 1;
  for (double& c : m_fitCentre) c = 0;
  m_zoom = 1;
  m_pan[0] = m_pan[1] = 0;
  if (!objectsVisible()) {
    fitToView();
    return true;
  }
  if (cleared) update();
  return cleared;
}

void CVarnekView::keyPressEvent(QKeyEvent* e) {
  bool arrow = true;
  switch (e->key()) {
    case Qt::Key_Left:
      m_translation[0] -= 5;
      break;
    case Qt::Key_Right:
      m_translation[0] += 5;
      break;
    case Qt::Key_Up:
      m_translation[2] += 5;
      break;
    case Qt::Key_Down:
      m_translation[2] -= 5;
      break;
    default:
      arrow = false;
      break;
  }
  // Every key renders once more, arrow or not.
  renderNow();
  if (arrow)
    e->accept();
  else
    QOpenGLWidget::keyPressEvent(e);
}

}  // namespace varnek
