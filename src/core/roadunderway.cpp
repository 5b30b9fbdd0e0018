/*
 * Pairs each AppState::enterRoad with at most one leaveRoad: end() clears the pointer before
 * leaving, so destruction, a repeated end() or a move-assignment all let go once.
 */
#include "core/roadunderway.h"

#include "core/appstate.h"

#include <utility>

RoadUnderWay::RoadUnderWay(AppState *state)
    : m_state(state)
{
    if (m_state)
        m_state->enterRoad();
}

RoadUnderWay::~RoadUnderWay()
{
    end();
}

// The source is emptied, so its own destructor leaves nothing.
RoadUnderWay::RoadUnderWay(RoadUnderWay &&other) noexcept
    : m_state(std::exchange(other.m_state, nullptr))
{
}

RoadUnderWay &RoadUnderWay::operator=(RoadUnderWay &&other) noexcept
{
    if (this != &other) {
        end();
        m_state = std::exchange(other.m_state, nullptr);
    }
    return *this;
}

void RoadUnderWay::end()
{
    if (AppState *state = std::exchange(m_state, nullptr))
        state->leaveRoad();
}
