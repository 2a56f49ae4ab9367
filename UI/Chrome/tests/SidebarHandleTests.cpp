// The sidebar handle: its drag arithmetic and threshold, the grip's look during a drag, the hit
// strip's cursor and its going away with the handle.

#include "UI/Chrome/SidebarHandle.h"

#include "UI/tests/support/UITestSupport.h"

#include <gtest/gtest.h>
#include <QHBoxLayout>
#include <QTest>

using namespace corvane;

namespace {

TEST(SidebarHandleArithmetic, WidthsAndGripLengths) {
  EXPECT_EQ(SidebarHandle::draggedWidth(232, 300), 460);
  EXPECT_EQ(SidebarHandle::draggedWidth(232, -100), 180);
  EXPECT_EQ(SidebarHandle::draggedWidth(232, 50), 282);
  const std::vector<std::pair<double, double>> grips = {{0.85, 24}, {1.0, 28}, {1.7, 47.6}, {2.0, 48}};
  for (const auto& [scale, length] : grips) {
    EXPECT_NEAR(SplitGrip::length(scale), length, 1e-12) << scale;
  }
}

class SidebarHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* layout = new QHBoxLayout(&root_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    left_ = new QWidget(&root_);
    left_->setFixedWidth(232);
    handle_ = new SidebarHandle([this] { return width_; }, [this](double width) { width_ = width; }, &root_, &root_);
    layout->addWidget(left_);
    layout->addWidget(handle_);
    layout->addWidget(new QWidget(&root_), 1);
    root_.resize(900, 400);
    root_.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&root_));
    handle_->placeStrip();
  }

  QWidget* strip() const { return handle_->hitStrip(); }
  void send(QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QWidget* hit = strip();
    ASSERT_NE(hit, nullptr);
    const QPointF global = hit->mapToGlobal(at);
    QMouseEvent event(type, at, global, Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(hit, &event);
  }

  QWidget root_;
  QWidget* left_ = nullptr;
  SidebarHandle* handle_ = nullptr;
  double width_ = 232;
};

TEST_F(SidebarHandleTest, StripLiesOverTheLineWithTheResizeCursor) {
  QWidget* hit = strip();
  ASSERT_NE(hit, nullptr);
  ASSERT_TRUE(hit->isVisible());
  EXPECT_EQ(hit->geometry(), QRect(232 - 4, 0, 9, 400));
  EXPECT_EQ(hit->cursor().shape(), Qt::SizeHorCursor);
  EXPECT_EQ(handle_->width(), 1);
  // Hidden with the handle, the strip (and the cursor with it) goes too.
  handle_->hide();
  EXPECT_FALSE(hit->isVisible());
}

TEST_F(SidebarHandleTest, DragChangesTheWidthPastTheThreshold) {
  const QPointF start(4, 200);
  send(QEvent::MouseButtonPress, start, Qt::LeftButton);
  send(QEvent::MouseMove, start + QPointF(6, 5), Qt::LeftButton);  // less than 10 points
  EXPECT_EQ(width_, 232);
  EXPECT_FALSE(handle_->startWidth().has_value());
  send(QEvent::MouseMove, start + QPointF(50, 0), Qt::LeftButton);
  EXPECT_EQ(width_, 282);
  // The translation counts from the press, against the width the drag started with.
  send(QEvent::MouseMove, start + QPointF(-100, 0), Qt::LeftButton);
  EXPECT_EQ(width_, 180);
  // The grip stays lit while dragging, also when the pointer has left the strip.
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(strip(), &leave);
  EXPECT_TRUE(handle_->grip()->isActive());
  send(QEvent::MouseButtonRelease, start + QPointF(300, 0), Qt::NoButton);
  EXPECT_FALSE(handle_->startWidth().has_value());
  EXPECT_FALSE(handle_->grip()->isActive());
  EXPECT_EQ(width_, 180);
}

}  // namespace
