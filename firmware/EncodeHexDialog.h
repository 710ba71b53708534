#pragma once

#include "firmware/FirmwareInfo.h"

#include <QDialog>

namespace Ui {
class EncodeHexDialog;
}

// "Firmware Information": edits the information written into an encoded firmware file.
class EncodeHexDialog : public QDialog
{
    Q_OBJECT
public:
    explicit EncodeHexDialog(QWidget* parent);
    ~EncodeHexDialog() override;

public slots:
    // Keeps the record and shows its fields; an accepted dialog writes them back into it.
    void setFirmwareInfo(FirmwareInfo* info);

private slots:
    void on_EncodeHexDialog_accepted();
    void updateOkButton();

private:
    Ui::EncodeHexDialog* ui;
    FirmwareInfo* m_info = nullptr;
};
