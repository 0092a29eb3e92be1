// Draws Zarno's application icon: a ring of spectrum bars in the colours of the wheel around a
// waveform, on a dark rounded square. One description of the shapes gives both the scalable SVG
// and the PNG sizes of the hicolor theme, so they never drift apart. The results are committed
// under resources/icons/; run this again after changing the design:
//
//   build/bin/make_icon resources/icons

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

// The design in a 256-unit square.
constexpr double kSide = 256, kCorner = 52, kCentre = 128;
constexpr int kBars = 28;
constexpr double kInner = 50, kBarWidth = 9;
const char* const kTop = "#241447";
const char* const kBottom = "#07142a";
const char* const kWave = "#f6f1ff";

struct Bar {
  double angle, length;
  QColor colour;
};

std::vector<Bar> bars() {
  std::vector<Bar> result;
  for (int i = 0; i < kBars; ++i) {
    const double angle = 2 * std::numbers::pi * i / kBars - std::numbers::pi / 2;
    // A spectrum-like outline: long and short bars in an uneven rhythm.
    const double length = 20 + 44 * std::fabs(std::sin(i * 0.9) * std::cos(i * 0.35));
    result.push_back({angle, length, QColor::fromHslF(float(i) / kBars, 0.85f, 0.6f)});
  }
  return result;
}

// The waveform: one and a half periods across the middle.
std::vector<std::pair<double, double>> wave() {
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i <= 48; ++i) {
    const double x = 62 + 132.0 * i / 48;
    points.push_back({x, kCentre + 22 * std::sin(3 * std::numbers::pi * i / 48) * std::sin(std::numbers::pi * i / 48)});
  }
  return points;
}

std::string svg() {
  char line[256];
  std::string out =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n"
      "  <defs><linearGradient id=\"back\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
      "<stop offset=\"0\" stop-color=\"" + std::string(kTop) + "\"/><stop offset=\"1\" stop-color=\"" + kBottom +
      "\"/></linearGradient></defs>\n";
  std::snprintf(line, sizeof line, "  <rect x=\"0\" y=\"0\" width=\"%g\" height=\"%g\" rx=\"%g\" fill=\"url(#back)\"/>\n", kSide, kSide, kCorner);
  out += line;
  for (const Bar& b : bars()) {
    const double x1 = kCentre + kInner * std::cos(b.angle), y1 = kCentre + kInner * std::sin(b.angle);
    const double x2 = kCentre + (kInner + b.length) * std::cos(b.angle), y2 = kCentre + (kInner + b.length) * std::sin(b.angle);
    std::snprintf(line, sizeof line,
                  "  <line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"%s\" stroke-width=\"%g\" stroke-linecap=\"round\"/>\n",
                  x1, y1, x2, y2, b.colour.name().toStdString().c_str(), kBarWidth);
    out += line;
  }
  out += "  <polyline fill=\"none\" stroke=\"" + std::string(kWave) + "\" stroke-width=\"9\" stroke-linecap=\"round\" stroke-linejoin=\"round\" points=\"";
  for (const auto& [x, y] : wave()) {
    std::snprintf(line, sizeof line, "%.2f,%.2f ", x, y);
    out += line;
  }
  out.back() = '"';
  out += "/>\n</svg>\n";
  return out;
}

QImage png(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / kSide, size / kSide);
  QLinearGradient back(0, 0, 0, kSide);
  back.setColorAt(0, QColor(kTop));
  back.setColorAt(1, QColor(kBottom));
  painter.setPen(Qt::NoPen);
  painter.setBrush(back);
  painter.drawRoundedRect(QRectF(0, 0, kSide, kSide), kCorner, kCorner);
  for (const Bar& b : bars()) {
    painter.setPen(QPen(b.colour, kBarWidth, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(kCentre + kInner * std::cos(b.angle), kCentre + kInner * std::sin(b.angle)),
                     QPointF(kCentre + (kInner + b.length) * std::cos(b.angle), kCentre + (kInner + b.length) * std::sin(b.angle)));
  }
  QPainterPath path;
  const auto points = wave();
  path.moveTo(points[0].first, points[0].second);
  for (const auto& [x, y] : points) path.lineTo(x, y);
  painter.setPen(QPen(QColor(kWave), 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : ".";
  std::ofstream(folder + "/zarno.svg") << svg();
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::string path = folder + "/zarno-" + std::to_string(size) + ".png";
    if (!png(size).save(QString::fromStdString(path), "PNG")) {
      std::fprintf(stderr, "make_icon: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
