target_sources(corvelle PRIVATE
    core/config.h core/config.cpp
    core/console.h core/console.cpp)
target_sources(corvelle PRIVATE
    core/auth/oneshot.h
    core/auth/authtypes.h core/auth/authtypes.cpp
    core/auth/authclient.h core/auth/authclient.cpp)
