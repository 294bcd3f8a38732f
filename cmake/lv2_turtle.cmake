# Run after JUCE's LV2 helper has written a bundle's Turtle files (cmake -DBUNDLE=<dir> -P ...):
# corrects three things that JUCE 7.0.5's helper writes for every plug-in.
# - dsp.ttl: the plug-in gets its LV2 class, a pitch plug-in (JUCE writes lv2:Plugin alone);
# - dsp.ttl: no foaf:mbox when the maker has no e-mail address (JUCE writes "<>", which a
#   host resolves to the file's own URL and shows as the address);
# - ui.ttl: the face has a fixed size, so the UI offers ui:noUserResize but not ui:resize
#   (JUCE lists both whatever the editor does).
# Fails when the helper's text is not what it expects, so that a change in JUCE is seen.
if(NOT BUNDLE)
    message(FATAL_ERROR "usage: cmake -DBUNDLE=<bundle folder> -P lv2_turtle.cmake")
endif()

function(replace_once file from to)
    file(READ "${file}" text)
    string(FIND "${text}" "${from}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${file}: JUCE's LV2 helper no longer writes \"${from}\"")
    endif()
    string(REPLACE "${from}" "${to}" text "${text}")
    file(WRITE "${file}" "${text}")
endfunction()

replace_once("${BUNDLE}/dsp.ttl" "\ta lv2:Plugin ;\n" "\ta lv2:Plugin, lv2:PitchPlugin ;\n")
replace_once("${BUNDLE}/dsp.ttl" "\t\tfoaf:mbox <> ;\n" "")
replace_once("${BUNDLE}/ui.ttl" "\t\tui:noUserResize ,\n\t\tui:resize ;\n" "\t\tui:noUserResize ;\n")
