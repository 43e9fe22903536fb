#pragma once

#include <QImage>
#include <QOpenGLWidget>
#include <QTimer>

#include "workbench/drawing.h"

namespace varnek {

class CVarnekDoc;
class QtPlatform;

// The 3D view of one document window: a fixed camera looking at the origin,
// three coloured lights fixed to the camera, left-drag to turn the scene,
// right-drag to change the field of view, arrow keys to slide it. Each render
// clears, applies the view's transformation and lets the document emit the
// geometry of its display mode.
//
// Beside that first view: Fit to view scales and shifts the scene before those
// transformations so that the objects fill the view (F, double-click), Reset
// view goes back to the first view, the wheel zooms the picture about its
// centre and the middle button pans it.
class CVarnekView : public QOpenGLWidget {
  Q_OBJECT

 public:
  CVarnekView(CVarnekDoc& doc, QtPlatform& host, QWidget* parent = nullptr);
  ~CVarnekView() override;

  CVarnekDoc& document() { return m_doc; }
  // Renders now, without waiting for the window system to ask.
  void renderNow();
  // Draws one frame into the view's framebuffer and waits for the driver to
  // finish it, without showing it (for measuring the drawing).
  void renderToFramebuffer();
  // The document may have changed: drop the vertex arrays built from it.
  void invalidateDrawing();
  // Builds what the view draws now (the arrays of the display mode and, with
  // `coarse`, the coarse meshes for a movement), so that while a command is
  // at work on the document its frames come from them without reading it.
  void prepareForRun(bool coarse = true);
  DrawCache& meshCache() { return m_meshCache; }
  DrawCache& pointsACache() { return m_pointsACache; }
  DrawCache& pointsBCache() { return m_pointsBCache; }

  // Start values of the turn and the field of view, degrees.
  static constexpr float kStartPitch = -3, kStartYaw = 122, kStartFieldOfView = 22.5f;

  // Navigation state (degrees and world units), public for the tests and the
  // drawing of the wireframe, which reads the first view's field of view.
  double m_eye[3] = {26, -48, 40};
  double m_centre[3] = {0, 0, 0};
  float m_pitch = kStartPitch;
  float m_yaw = kStartYaw;
  int m_lastMouse[2] = {0, 0};
  float m_yawAxis[3] = {0, 0, 1};
  float m_pitchAxis[3] = {0.879291952f, 0.476283163f, 0};
  int m_leftDrag = 0;
  int m_rightDrag = 0;
  float m_fieldOfView = kStartFieldOfView;
  float m_translation[3] = {0, 0, 0};

  // Applied to the scene before the transformations above: world point p is
  // drawn at m_fitScale * (p - m_fitCentre). Identity in the first view.
  double m_fitScale = 1;
  double m_fitCentre[3] = {0, 0, 0};
  // Applied to the projected picture, in normalised device coordinates
  // (-1..1 across the view): picture point q is shown at m_pan + m_zoom * q.
  double m_zoom = 1;
  double m_pan[2] = {0, 0};
  int m_middleDrag = 0;

  // The objects of the document fill about 80 % of the view, centred: sets
  // the fit, and clears the zoom, the pan and the arrow keys' translation. The
  // turn and the field of view stay.
  void fitToView();
  bool fitted() const {
    return m_fitScale != 1 || m_fitCentre[0] != 0 || m_fitCentre[1] != 0 || m_fitCentre[2] != 0;
  }
  // Back to the first view: every navigation field at its start value.
  void resetView();
  // After the document's objects were replaced: the fit, zoom and pan go, and
  // objects that would not be visible in the view as it is then (outside it,
  // crossing its near or far plane, or smaller than 2 % of it) are fitted.
  // True when the view changed (it then renders again soon).
  bool fitIfNotVisible();
  // Whether the document's objects are visible, by that rule, in the view
  // with its current transformations.
  bool objectsVisible() const;
  // Multiplies the zoom by `factor`, keeping the view's centre in place.
  void zoomBy(double factor);

  // The view drawn `factor` times its size (points and lines as much
  // thicker), as the screen shows it; null when the driver cannot make so
  // large a picture.
  static constexpr int kLargestImageFactor = 8;
  QImage renderImage(int factor);
  // Milliseconds the last frame took to draw, until the driver finished it.
  double lastFrameTime() const { return m_lastFrameTime; }
  // While a drag or a turn of the wheel goes on, frames of larger meshes and
  // point sets are drawn coarse (setInteractiveBudget), then one whole.
  int m_interactiveBudget = 200000;
  bool moving() const;
  bool lastFrameWasMoving() const { return m_lastFrameMoving; }

  // What the context reports, read at the first render (for the tests).
  QString glVersion() const { return m_glVersion; }
  int colourBits() const { return m_colourBits; }
  int depthBits() const { return m_depthBits; }
  // Frames rendered so far.
  int paintCount() const { return m_paintCount; }

 protected:
  void initializeGL() override;
  void resizeGL(int w, int h) override;
  void paintGL() override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  void SetupRendering();
  // The first view's field of view as the wireframe of this view uses it.
  float wireframeFieldOfView() const;
  // Projection and camera for a client area of cx by cy pixels.
  void setupProjection(int cx, int cy);

  CVarnekDoc& m_doc;
  QtPlatform& m_host;
  DrawCache m_meshCache;
  DrawCache m_pointsACache;
  DrawCache m_pointsBCache;
  QString m_glVersion;
  int m_colourBits = 0;
  int m_depthBits = 0;
  int m_paintCount = 0;
  int m_panMouse[2] = {0, 0};
  int m_imageFactor = 1;
  unsigned m_roundPointTexture = 0;
  int m_preparedMode = -1;  // the display mode prepareForRun built, -1 none
  double m_lastFrameTime = 0;
  bool m_lastFrameMoving = false;
  QTimer* m_wheelSettle = nullptr;
};

}  // namespace varnek
