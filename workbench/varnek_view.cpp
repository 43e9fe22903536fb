#include "workbench/varnek_view.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <cmath>

#include "document/varnek_doc.h"
#include "workbench/draw_contents.h"
#include "workbench/qt_platform.h"

namespace varnek {

CVarnekView::CVarnekView(CVarnekDoc& doc, QtPlatform& host, QWidget* parent)
    : QOpenGLWidget(parent), m_doc(doc), m_host(host) {
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(1, 1);
  m_host.addView(this);
}

CVarnekView::~CVarnekView() { m_host.removeView(this); }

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

void CVarnekView::initializeGL() { SetupRendering(); }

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
  gluPerspective(m_fieldOfView, aspect, 10, 4000);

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

  // A frame drawn while a command runs (progress, dialogs) may see point sets
  // the command is reordering: no arrays are kept from it.
  if (m_host.commandRunning()) invalidateDrawing();

  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glTranslatef(m_translation[0], m_translation[1], m_translation[2]);
  glRotatef(m_pitch, m_pitchAxis[0], m_pitchAxis[1], m_pitchAxis[2]);
  glRotatef(m_yaw, m_yawAxis[0], m_yawAxis[1], m_yawAxis[2]);
  DrawContents(m_doc, *this, m_host.firstViewFieldOfView());
  glPopMatrix();
  // The window has no alpha channel of its own, but the toolkit composites
  // this framebuffer with its alpha: make every pixel opaque, colours untouched.
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(1, 1, 1, 0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glFlush();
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
  }
  e->accept();
}

void CVarnekView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) m_leftDrag = 0;
  if (e->button() == Qt::RightButton) m_rightDrag = 0;
  e->accept();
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
    renderNow();
  } else if (m_rightDrag) {
    // Downward widens the field of view; it is not limited.
    m_fieldOfView += (y - m_lastMouse[1]) * 0.05f;
    m_lastMouse[0] = x;
    m_lastMouse[1] = y;
    renderNow();
  }
  e->accept();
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
