/*
 * The clock used in production: UTC wall time and Qt-driven timers.
 */
#pragma once

#include "platform/clock.h"

class SystemClock : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    std::unique_ptr<Timer> createTimer() override;
};
