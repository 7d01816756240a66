/*
 * Runs TOptionForm modally as a local, destroyed when ShowModal returns.
 */
#include "encoder/QtOptionDialog.h"

#include "encoder/OptionForm.h"

void QtOptionDialog::ShowModal(TOption& options)
{
    TOptionForm form(options);
    form.exec();
}
