// Menus: items mirrored into Qt's actions, and popups that take their choice in advance as a user
// would pick it.
#include "runtime/qt/Menus.h"

#include "runtime/Component.h"
#include "runtime/Exceptions.h"

#include <QAction>
#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(MenuTest, ItemsMirrorIntoActionsAndScriptedChoicesActLikeAUser)
{
    ResetPopupHooks();
    TComponent form(nullptr);
    auto* menu = new TPopupMenu(&form);
    std::vector<TMenuItem*> items;
    int clicks = 0;
    for (const char* caption : { "再生(&P)", "-", "ｼｬｯﾌﾙ(&F)", "Hidden" }) {
        auto* item = new TMenuItem(&form);
        item->SetCaption(caption);
        item->SetOnClick([&](TObject*) { ++clicks; });
        menu->Items()->Add(item);
        items.push_back(item);
    }
    items[3]->SetVisible(false);
    EXPECT_EQ(menu->Items()->Count(), 4);
    EXPECT_TRUE(items[1]->IsLine());
    EXPECT_TRUE(items[1]->Action()->isSeparator());
    EXPECT_TRUE(items[1]->Action()->text().isEmpty()); // a style would draw the "-" along the line
    EXPECT_EQ(items[0]->Action()->text(), QString::fromUtf8("再生(&P)"));
    EXPECT_FALSE(items[2]->Action()->isCheckable()); // no empty check box for an unchecked item
    items[2]->SetChecked(true);
    EXPECT_TRUE(items[2]->Action()->isChecked());
    items[0]->SetEnabled(false);
    EXPECT_FALSE(items[0]->Action()->isEnabled());

    TPopupMenu other(nullptr);
    auto* foreign = new TMenuItem(&other);
    other.Items()->Add(foreign);
    for (TMenuItem* choice : { items[0], items[1], items[3], foreign, items[2] }) {
        SetNextPopupChoice(choice);
        menu->Popup(3, 4);
    }
    ASSERT_EQ(PopupLog().size(), 5u);
    EXPECT_EQ(PopupLog()[3].Picked, nullptr);
    EXPECT_EQ(PopupLog()[4].Picked, items[2]);
    EXPECT_EQ(clicks, 1); // disabled, separator, hidden and foreign items cannot be picked
    EXPECT_TRUE(items[2]->Checked()); // picking does not toggle the mark

    delete items[0];
    EXPECT_EQ(menu->Items()->Count(), 3);
    EXPECT_THROW(menu->Items()->Items(3), Exception);
    ResetPopupHooks();
}

} // namespace
