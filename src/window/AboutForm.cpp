/*
 * Builds and shows the About box, a modal dialog of fixed size. The constructor creates the
 * widgets, places the picture at the left and the texts in a column at the right, fills in the
 * texts and only then measures the layout, because the height depends on how the branding lines
 * wrap. ShowAbout keeps the form on the stack and returns when it is closed.
 */
#include "window/AboutForm.h"

#include "config/InstallSettings.h"
#include "window/KindDescriptor.h"
#include "ui/DialogParts.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

TAboutForm::TAboutForm(InterfaceKind kind, const InstallSettings& install, QWidget* owner) : QDialog(owner)
{
    setObjectName("AboutForm");
    setWindowTitle("关于...");
    UseDialogFont(this);

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setFixedSize(132, 238);
    // A picture that cannot be loaded gives a null pixmap: the label stays blank but, being of
    // fixed size, keeps its place.
    Image1->setPixmap(QPixmap(QString::fromStdString(install.ProductPicture.string())));
    lblAppTitle = new QLabel(this);
    lblAppTitle->setObjectName("lblAppTitle");
    lblVersion = new QLabel(this);
    lblVersion->setObjectName("lblVersion");
    lblCopyright = new QLabel(this);
    lblCopyright->setObjectName("lblCopyright");
    lblCompany = new QLabel(this);
    lblCompany->setObjectName("lblCompany");
    mmo = new QPlainTextEdit(this);
    mmo->setObjectName("mmo");
    mmo->setFixedSize(245, 125);
    mmo->setEnabled(false);
    mmo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    btnOK = new QPushButton("确定(&O)", this);
    btnOK->setObjectName("btnOK");
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    // The branding lines wrap at the text box's width rather than being cut.
    for (QLabel* line : {lblCopyright, lblCompany}) {
        line->setWordWrap(true);
        // width() is already 245 here, since setFixedSize resizes the box at once, before any
        // layout has run.
        line->setFixedWidth(mmo->width());
    }
    auto* right = new QVBoxLayout;
    right->setSpacing(4);
    for (QWidget* w : {static_cast<QWidget*>(lblAppTitle), static_cast<QWidget*>(lblVersion),
                       static_cast<QWidget*>(lblCopyright), static_cast<QWidget*>(lblCompany),
                       static_cast<QWidget*>(mmo)})
        right->addWidget(w);
    right->addStretch();
    right->addWidget(btnOK, 0, Qt::AlignRight);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(Image1, 0, 0, Qt::AlignTop);
    layout->addLayout(right, 0, 1);
    // FormCreate: the kind's caption and title, then version and branding.
    const KindDescriptor* texts = DescriptorOf(kind);
    // The caption alone decides about both texts: when it is empty, the window title set above
    // stays and lblAppTitle remains blank.
    if (texts && !texts->AboutCaption.empty()) {
        setWindowTitle(QString::fromUtf8(texts->AboutCaption.data(), static_cast<qsizetype>(texts->AboutCaption.size())));
        lblAppTitle->setText(QString::fromUtf8(texts->AboutTitle.data(), static_cast<qsizetype>(texts->AboutTitle.size())));
    }
    lblVersion->setText("版本 1.0.0.0");
    lblCopyright->setText(QString::fromStdString(install.Copyright));
    lblCompany->setText(QString::fromStdString(install.Company));
    // 413 x 262, taller when the texts need more room: the button then stays
    // below the text box instead of covering it.
    const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(413)
                                                   : layout->totalMinimumSize().height();
    // A need of 240 gives 262, a need of 300 gives 300.
    const int height = std::max(262, needed);
    setFixedSize(413, height);
    btnOK->setFocus();
}

void TAboutForm::keyPressEvent(QKeyEvent* event)
{
    // QDialog's own handler would reject the dialog on Escape, so the key is used up here. Other
    // keys, Enter included, still reach that handler.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ShowAbout(InterfaceKind kind, const InstallSettings& install)
{
    TAboutForm form(kind, install);
    form.exec();
}
