/*
 * Shows a small search bar and passes what the user asks for to the window through three
 * callbacks. A change to the query or to either box goes out through OnQuery, a step key through
 * OnStep and Escape through OnClosed. The bar holds no search state of its own: the window reports
 * back with ShowStatus. Each callback is tested before its call, so one that is not set is
 * skipped.
 */
#include "app/FindBar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>

#include "app/LayoutKit.h"
#include "app/WidgetText.h"

TFindBar::TFindBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FindBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 1, 2, 1);
    row->setSpacing(4);
    auto* label = new QLabel(QStringLiteral("Find:"), this);
    QueryEdit = Named(new QLineEdit(this), "Find");
    QueryEdit->setAccessibleName(QStringLiteral("Find"));
    label->setBuddy(QueryEdit);
    HexBox = Named(new QCheckBox(QStringLiteral("Hex"), this), "FindHexBox");
    CaseBox = Named(new QCheckBox(QStringLiteral("Ignore case"), this), "FindCaseBox");
    Status = Named(new QLabel(this), "FindStatus");
    Status->setMinimumWidth(90);
    row->addWidget(label);
    row->addWidget(QueryEdit, 1);
    row->addWidget(HexBox);
    row->addWidget(CaseBox);
    row->addWidget(Status);
    hide();

    auto shortcut = [this](const QKeySequence& keys, std::function<void()> fn) {
        auto* s = new QShortcut(keys, this);
        // The keys work while the focus is in the bar or one of its children, so the rest of the
        // window keeps its own F3 and Escape.
        s->setContext(Qt::WidgetWithChildrenShortcut);
        connect(s, &QShortcut::activated, this, std::move(fn));
    };
    shortcut(QKeySequence::Find, [this] { Open(); });
    shortcut(QKeySequence(Qt::Key_F3), [this] {
        if (OnStep) OnStep(true);
    });
    shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] {
        if (OnStep) OnStep(false);
    });
    shortcut(QKeySequence(Qt::Key_Escape), [this] {
        hide();
        if (OnClosed) OnClosed();
    });
    connect(QueryEdit, &QLineEdit::returnPressed, this, [this] {
        if (OnStep) OnStep(true);
    });
    auto requery = [this] {
        // The status is cleared after OnQuery returns, so a status set inside that callback does
        // not stay.
        if (OnQuery) OnQuery(ToBytes(QueryEdit->text()), HexBox->isChecked(), CaseBox->isChecked());
        Status->clear();
    };
    connect(QueryEdit, &QLineEdit::textChanged, this, requery);
    connect(HexBox, &QCheckBox::toggled, this, requery);
    connect(CaseBox, &QCheckBox::toggled, this, requery);
}

void TFindBar::Open() {
    show();
    QueryEdit->setFocus();
    QueryEdit->selectAll();
}

void TFindBar::ShowStatus(const std::string& status) {
    Status->setText(QString::fromLatin1(status));
}
