#pragma once

#include <QDialog>
#include <QTimer>

#include <functional>

// Runs `form.exec()` with `step` queued inside its modal loop. A form the step
// fails to close is ended with a result of 99, so a fault fails instead of hanging.
inline int execWith(QDialog &form, std::function<void()> step)
{
    QTimer::singleShot(0, &form, std::move(step));
    QTimer::singleShot(3000, &form, [&form] { form.done(99); });
    return form.exec();
}
