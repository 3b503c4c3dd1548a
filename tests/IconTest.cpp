// Icons as handles: pictures shared by reference and freed with the last one, and the program's
// named pictures.
#include "runtime/qt/Icon.h"

#include <QIcon>
#include <QPixmap>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

QIcon Solid(Qt::GlobalColor colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

TEST(IconTest, HandlesAreSharedAndFreedWithTheLastReference)
{
    std::vector<std::string> changes;
    const HICON red = CreateIconHandle(Solid(Qt::red));
    EXPECT_EQ(CreateIconHandle(QIcon()), 0u);
    {
        TIcon first;
        TIcon second;
        first.SetOnChange([&](TObject*) { changes.push_back("first"); });
        first.SetHandle(red);
        second.Assign(&first);
        EXPECT_EQ(second.Handle(), red);
        second.Assign(&first); // assigning the same picture again takes no further reference
        first.SetHandle(red); // the same handle again is still a change
        first.Assign(nullptr);
        EXPECT_TRUE(first.Empty());
        EXPECT_FALSE(IconOfHandle(red).isNull()); // the second icon still holds it
    }
    EXPECT_TRUE(IconOfHandle(red).isNull());
    EXPECT_FALSE(DestroyIcon(red));
    EXPECT_EQ(changes, (std::vector<std::string> { "first", "first", "first" }));

    SetIconResourceLoader(
        [](const std::string& name) { return name == "Play" ? Solid(Qt::green) : QIcon(); });
    const HICON play = LoadIcon("Play");
    EXPECT_NE(play, 0u);
    EXPECT_EQ(LoadIcon("Play"), play);
    EXPECT_EQ(LoadIcon("Eject"), 0u);
    {
        TIcon icon;
        icon.SetHandle(play); // a shared handle survives the icon that held it
    }
    EXPECT_FALSE(IconOfHandle(play).isNull());
    SetIconResourceLoader(nullptr);
}

} // namespace
