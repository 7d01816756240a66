#pragma once

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include <tuple>
#include <utility>

// Pieces the small dialogs of both programs share.

// A new widget carrying its control name, by which tests find it.
template <typename Widget, typename... Args>
Widget* Named(const char* name, Args&&... args)
{
    auto* widget = new Widget(std::forward<Args>(args)...);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The dialogs' font: 宋体 at 12 pixels.
inline void UseDialogFont(QWidget* dialog)
{
    QFont font("宋体");
    font.setPixelSize(12);
    dialog->setFont(font);
}

inline QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

// A label that moves the focus to buddy (its accelerator's target).
inline QLabel* MakeBuddyLabel(QWidget* parent, const char* name, const QString& text, QWidget* buddy)
{
    auto* label = MakeLabel(parent, name, text);
    label->setBuddy(buddy);
    return label;
}

inline QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text)
{
    return Named<QPushButton>(name, text, parent);
}

inline QLineEdit* MakeEdit(QWidget* parent, const char* name, const QString& text)
{
    return Named<QLineEdit>(name, text, parent);
}

// A single-line edit that shows '*' for every character.
inline QLineEdit* MakePasswordEdit(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setEchoMode(QLineEdit::Password);
    // Styles mask with their own character (often a bullet); the operator
    // expects '*'.
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    return edit;
}

// "确定" (the default button) and "取消", with glyphs.
inline std::pair<QPushButton*, QPushButton*> MakeOkCancelButtons(QWidget* parent)
{
    auto* ok = new QPushButton(parent->style()->standardIcon(QStyle::SP_DialogOkButton), "确定", parent);
    ok->setObjectName("btnOK");
    ok->setDefault(true);
    auto* cancel = new QPushButton(parent->style()->standardIcon(QStyle::SP_DialogCancelButton), "取消", parent);
    cancel->setObjectName("btnCancel");
    return {ok, cancel};
}

// A button that Enter in another control never clicks. In a dialog Qt's
// buttons are auto-default: with no default button set, the first of them
// takes Enter from every edit.
inline QPushButton* MakePlainButton(const QString& text, QWidget* parent = nullptr)
{
    auto* button = new QPushButton(text, parent);
    button->setAutoDefault(false);
    return button;
}

// The decorative picture at a dialog's left.
inline QLabel* MakeDecoration(QWidget* parent, QStyle::StandardPixmap picture, int size)
{
    auto* image = new QLabel(parent);
    image->setPixmap(parent->style()->standardIcon(picture).pixmap(size, size));
    return image;
}
