/*
 * Edits a FirmwareInfo record held by pointer. setFirmwareInfo stores the pointer and fills the
 * fields, and accepting the dialog writes the field texts back into the record. Validators and
 * updateOkButton keep OK disabled until type id, part id and version are all acceptable.
 */
#include "firmware/EncodeHexDialog.h"

#include "ui_EncodeHexDialog.h"

#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QIntValidator>
#include <QPushButton>

EncodeHexDialog::EncodeHexDialog(QWidget* parent) : QDialog(parent), ui(new Ui::EncodeHexDialog)
{
    ui->setupUi(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Fixed at the size the form lays out.
    setFixedSize(size());
    // Type id accepts 1 to 99999999 and part id 1 to 99, so neither may be zero or empty.
    ui->typeIdLineEdit->setValidator(new QIntValidator(1, 99999999, this));
    ui->partIdLineEdit->setValidator(new QIntValidator(1, 99, this));
    // Up to two decimals between 0 and 99.99.
    auto* version = new QDoubleValidator(0.0, 99.99, 2, this);
    version->setNotation(QDoubleValidator::StandardNotation);
    // The version is read back split at '.', so it is typed with a point in every locale.
    version->setLocale(QLocale::c());
    ui->versionLineEdit->setValidator(version);
    // OK only for what the encoded file can hold: an empty or partial field is not accepted.
    for (QLineEdit* edit : {ui->typeIdLineEdit, ui->partIdLineEdit, ui->versionLineEdit})
        connect(edit, &QLineEdit::textChanged, this, &EncodeHexDialog::updateOkButton);
    // Sets the button for the empty fields before anything is typed.
    updateOkButton();
}

void EncodeHexDialog::updateOkButton()
{
    const bool acceptable = ui->typeIdLineEdit->hasAcceptableInput() &&
                            ui->partIdLineEdit->hasAcceptableInput() &&
                            ui->versionLineEdit->hasAcceptableInput();
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(acceptable);
}

EncodeHexDialog::~EncodeHexDialog()
{
    delete ui;
}

void EncodeHexDialog::setFirmwareInfo(FirmwareInfo* info)
{
    m_info = info;
    // A null record is kept as well, so acceptance later writes nothing.
    if (!info)
        return;
    ui->manufacturerLineEdit->setText(info->manufacturer.trimmed());
    ui->deviceNameLineEdit->setText(info->deviceName.trimmed());
    ui->typeIdLineEdit->setText(QString::number(info->typeId));
    ui->partIdLineEdit->setText(QString::number(info->partId));
    // Major 1 and minor 25 show as "1.25".
    ui->versionLineEdit->setText(
        QStringLiteral("%1.%2").arg(info->majorVersion).arg(info->minorVersion));
    ui->releaseNoteLineEdit->setText(info->releaseNote.trimmed());
}

void EncodeHexDialog::on_EncodeHexDialog_accepted()
{
    if (!m_info)
        return;
    m_info->manufacturer = ui->manufacturerLineEdit->text();
    m_info->deviceName = ui->deviceNameLineEdit->text();
    m_info->releaseNote = ui->releaseNoteLineEdit->text();
    // The validator already limits the value, so toUInt does not overflow.
    m_info->typeId = ui->typeIdLineEdit->text().toUInt();
    m_info->partId = quint8(ui->partIdLineEdit->text().toUInt() & 0xff);
    const QStringList version = ui->versionLineEdit->text().split(QLatin1Char('.'));
    // For example, "1.25" gives major 1 and minor 25.
    m_info->majorVersion = quint8(version[0].toUInt() & 0xff);
    // "2" has no point, so the minor version is 0.
    m_info->minorVersion = version.size() > 1 ? quint8(version[1].toUInt() & 0xff) : 0;
}
