#include "unit1.h"
#include "unit2.h"
#include "unit4.h"

#include <QScopeGuard>

#include <memory>

// Each opening makes a fresh window owned by the main window and frees it when
// the modal loop ends, also when showing it throws.
template <typename Form> static void showModal(TForm1 *owner, Form *&instance)
{
    auto form = std::make_unique<Form>(owner);
    instance = form.get();
    const auto reset = qScopeGuard([&instance] { instance = nullptr; });
    form->exec();
}

void TForm1::Hasznlat1Click()
{
    showModal(this, Form4);
}

void TForm1::Nvjegy1Click()
{
    showModal(this, Form2);
}
