#include "player/ListUnit.h"

#include "engine/Cdp.h"
#include "player/PropertyForm.h"

#include <QListWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Lines 12 pixels high, as the list was drawn.
class TItemHeightDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return { QStyledItemDelegate::sizeHint(option, index).width(), 12 };
    }
};

} // namespace

TListForm::TListForm()
    : QDialog(nullptr)
    , TForm(nullptr, this)
{
    ListForm = this;
    setObjectName(QStringLiteral("ListForm"));
    setWindowTitle(tr("リストから選曲"));
    // A fixed dialog frame with only the close box, above other windows.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
        | Qt::WindowStaysOnTopHint);
    if (PropertyForm)
        setFont(PropertyForm->font());
    setFixedSize(142, 153);
    move(600, 543);

    CD_ListBox = new QListWidget(this);
    CD_ListBox->setObjectName(QStringLiteral("CD_ListBox"));
    CD_ListBox->setItemDelegate(new TItemHeightDelegate(CD_ListBox));
    CD_ListBox->setUniformItemSizes(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(CD_ListBox);

    // A changed selection, by mouse or keys, is a pick; so is a click on the line already
    // selected (the first one, when the window opens), which changes nothing.
    connect(CD_ListBox, &QListWidget::currentRowChanged, this, [this] { CD_ListBoxClick(); });
    connect(CD_ListBox, &QListWidget::itemClicked, this, [this] {
        // The press that changed the selection has already picked and hidden the window.
        if (isVisible())
            CD_ListBoxClick();
    });
}

TListForm::~TListForm()
{
    if (ListForm == this)
        ListForm = nullptr;
}

void TListForm::CD_ListBoxClick()
{
    hide();
    if (!PropertyForm)
        return;
    const int index = CD_ListBox->currentRow();
    // NOTE: a stale list (the disc has gone since) names entries the engine no longer has; it then
    // plays nothing. No line selected is no entry either.
    if (index < 0)
        return;
    PropertyForm->RepeatGuarded([index] { PropertyForm->CDP->PlayEntry(index); });
    PropertyForm->UpdatePlayState();
}
