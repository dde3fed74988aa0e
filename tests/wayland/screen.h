// The compositor's picture of the screen, and where a window's own picture
// lies in it.
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>

#include <optional>

// A screenshot through weston-screenshooter (the compositor runs with
// --debug), kept in |folder| as NAME.png. Null when it fails.
QImage TakeScreenshot(const QString& folder, const QString& name);

// The top-left corner at which |window| (a window's own rendering) shows in
// |screen|: sampled pixels compared within a small tolerance, a few of them
// allowed to differ for what moves (the live picture).
std::optional<QPoint> Locate(const QImage& screen, const QImage& window);

// Whether two colours match within |tolerance| per component.
bool Near(QRgb a, QRgb b, int tolerance = 24);
