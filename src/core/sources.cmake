target_sources(corvelle PRIVATE
    core/config.h core/config.cpp
    core/errors.h core/errors.cpp core/settled.h
    core/json.h core/json.cpp
    core/records.h core/records.cpp
    core/apipath.h core/apipath.cpp
    core/answerintake.h core/answerintake.cpp
    core/serviceroute.h core/serviceroute.cpp
    core/cancelhandle.h core/apiclient.h core/apiclient.cpp core/inflightreplies.h
    core/sharedlookup.h
)
target_sources(corvelle PRIVATE
    core/muteduration.h core/muteduration.cpp
    core/catalogmodels.h core/catalogmodels.cpp
    core/contextcategorymodel.h core/contextcategorymodel.cpp
    core/pickermenus.h core/pickermenus.cpp
    core/workstopwatch.h core/workstopwatch.cpp
    core/sharedsettings.h
    core/appstate.h core/appstate.cpp core/roadunderway.h core/roadunderway.cpp
    core/onboardingmanager.h core/onboardingmanager.cpp
    core/permissionstatuschecker.h core/permissionstatuschecker.cpp)
# The generated QML type registrations include QML_ELEMENT headers by bare file name.
target_include_directories(corvelle PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_sources(corvelle PRIVATE
    core/historyservice.h core/historyservice.cpp)
target_sources(corvelle PRIVATE
    core/auth/oneshot.h
    core/auth/authtypes.h core/auth/authtypes.cpp
    core/auth/authclient.h core/auth/authclient.cpp)
target_sources(corvelle PRIVATE
    core/auth/supabasemanager.h core/auth/supabasemanager.cpp
    core/auth/authservice.h core/auth/authservice.cpp)
target_sources(corvelle PRIVATE
    core/auth/appstatesink.h)
target_sources(corvelle PRIVATE
    core/promptservice.h core/promptservice.cpp)
target_sources(corvelle PRIVATE
    core/appnotifications.h core/appnotifications.cpp)
target_sources(corvelle PRIVATE
    core/audiorecordingmanager.h core/audiorecordingmanager.cpp)
