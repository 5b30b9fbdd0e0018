target_sources(corvelle PRIVATE
    core/config.h core/config.cpp
    core/console.h core/console.cpp
    core/errors.h core/errors.cpp
    core/json.h core/json.cpp
    core/records.h core/records.cpp
    core/apipath.h core/apipath.cpp
    core/apiclient.h core/apiclient.cpp)
target_sources(corvelle PRIVATE
    core/auth/oneshot.h
    core/auth/authtypes.h core/auth/authtypes.cpp
    core/auth/authclient.h core/auth/authclient.cpp)
target_sources(corvelle PRIVATE
    core/auth/supabasemanager.h core/auth/supabasemanager.cpp
    core/auth/authservice.h core/auth/authservice.cpp)
