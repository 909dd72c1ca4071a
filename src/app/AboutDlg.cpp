#include "app/AboutDlg.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>

#include "platform/langstring.h"

// The icon lives in this static library's resources: make sure they are in.
static void InitIconResources() { Q_INIT_RESOURCE(icon); }

namespace {
QString Str(uint32_t id) { return QString::fromStdU16String(LoadLangString(id)); }
// The program's version resource, one string table.
constexpr const char* kFileVersion = "1.0.2.0";

// The system-menu entry's text carries its accelerator mark ("&About"); a
// window title shows every character, so the mark goes ("&&" is one "&";
// the CJK form "(&A)" goes whole).
QString WithoutMnemonic(QString menuText) {
    menuText.remove(QRegularExpression(QStringLiteral("\\(&[^)]\\)")));
    QString out;
    for (int i = 0; i < menuText.size(); ++i) {
        if (menuText[i] == QLatin1Char('&')) {
            if (++i >= menuText.size()) break;
        }
        out += menuText[i];
    }
    return out;
}
}  // namespace

QString GetFileVersionText() { return QString::fromLatin1(kFileVersion); }

QString BuildDateText() { return QString::fromLatin1(__DATE__); }

QIcon ProgramIcon() {
    // The pictures the desktop's icon theme gets too (resources/icon).
    static const bool loaded = (InitIconResources(), true);
    (void)loaded;
    QIcon icon;
    for (int s : {16, 22, 24, 32, 48, 64, 128, 256}) icon.addFile(QStringLiteral(":/icon/kestra_%1.png").arg(s));
    return icon;
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    // 251 x 55 dialog units of the template's 9-point font.
    setFixedSize(377, 90);
    QFont f(QStringLiteral("Liberation Sans"));
    f.setPixelSize(12);
    setFont(f);
    auto label = [this](int id, const QRect& r) {
        auto* l = new QLabel(this);
        l->setProperty("ctrlId", id);
        l->setGeometry(r);
        return l;
    };
    m_icon = label(1122, QRect(16, 16, 32, 32));
    m_icon->setPixmap(ProgramIcon().pixmap(32, 32));
    m_version = label(1121, QRect(60, 16, 230, 16));
    m_second = label(1135, QRect(60, 38, 230, 16));
    m_link = label(1136, QRect(60, 60, 200, 16));
    m_bitmap = label(1123, QRect(300, 60, 16, 16));
    m_ok = new QPushButton(this);
    m_ok->setProperty("ctrlId", 1);  // IDOK
    m_ok->setGeometry(300, 12, 64, 22);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    OnInitDialog();
}

bool CAboutDlg::OnInitDialog() {
    setWindowTitle(WithoutMnemonic(Str(411)));
    setWindowIcon(ProgramIcon());
    m_version->setText(QStringLiteral("LXR Viewer Version %1 Release").arg(GetFileVersionText()));
    QString second = Str(473);
    second.replace(QStringLiteral("%s"), BuildDateText());
    m_second->setText(second);
    m_ok->setText(Str(128));
    m_link->hide();
    m_bitmap->hide();
    return true;
}

QLabel* CAboutDlg::Control(int id) const {
    for (QLabel* l : {m_icon, m_version, m_second, m_link, m_bitmap})
        if (l->property("ctrlId").toInt() == id) return l;
    return nullptr;
}
