// The LV2 bundles through lilv itself, as LV2 hosts load them: the instance's life cycle
// (activate, run, deactivate) and what the bundles' Turtle files tell hosts.
#include "host_support.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace hosts;

namespace
{
// Each test of the suite runs once for each entry here, so a bundle added to this list gets all
// the checks below.
const std::vector<const Bundle*> bundles { &classicBundle(), &liveBundle() };

// gtest builds the test's name from this text, so each caseName must be non-empty, unique among
// the bundles and made of characters that gtest accepts in a name.
std::string bundleName (const ::testing::TestParamInfo<const Bundle*>& info) { return info.param->caseName; }

// A lilv world holding one bundle.
struct World
{
    // Leaves plugin null when the bundle does not load or does not hold lv2Uri. The tests assert
    // on that before they use it.
    explicit World (const Bundle& bundle)
    {
        // A bundle's URI names a directory and lilv expects it to end in a slash. The files inside
        // are resolved relative to it.
        const auto uri = juce::URL (juce::File (bundle.lv2Bundle)).toString (false) + "/";
        auto* bundleNode = lilv_new_uri (world, uri.toRawUTF8());
        lilv_world_load_bundle (world, bundleNode);
        lilv_node_free (bundleNode);

        auto* pluginUri = lilv_new_uri (world, bundle.lv2Uri);
        // The plug-in belongs to the world and is not freed here. The node used for the lookup is
        // the caller's own and is freed straight after.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), pluginUri);
        lilv_node_free (pluginUri);
    }

    ~World()
    {
        // Members are destroyed after this body, which would free the nodes when their world is
        // already gone, so they are cleared first.
        nodes.clear();
        lilv_world_free (world);
    }

    // The world keeps the node, so callers must not free it. The pointer stays valid while the
    // vector grows, because only the unique_ptr moves and not the node.
    LilvNode* uri (const char* text) { return nodes.emplace_back (lilv_new_uri (world, text), &lilv_node_free).get(); }

    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    std::vector<std::unique_ptr<LilvNode, void (*) (LilvNode*)>> nodes;
};

// The features that JUCE's LV2 wrapper asks of a host.
struct Features
{
    // The option, the map feature and the list all point into this object, so it must not be
    // copied or moved and has to outlive the instance made with it.
    Features()
    {
        options[0] = { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), map (LV2_ATOM__Int), &maxBlock };
        // An entry with key 0 and no value ends the options array, which carries no count of its
        // own.
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
    }

    LV2_URID map (const char* uri)
    {
        // The new id is worked out before the insertion: the first URI gets 1, the next new one 2.
        // A URI seen before keeps its id, as emplace then inserts nothing. Ids start at 1 because
        // LV2 reserves 0 for "no URID".
        const auto [it, added] = ids.emplace (uri, (LV2_URID) ids.size() + 1);
        return it->second;
    }

    // LV2 calls a plain C function, so the object travels in the handle, which mapFeature sets to
    // this.
    static LV2_URID mapCallback (LV2_URID_Map_Handle handle, const char* uri) { return static_cast<Features*> (handle)->map (uri); }

    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map mapFeature { this, &mapCallback };
    // The longest block promised to the plug-in. Instance::run passes exactly this many frames, so
    // the two must change together.
    int32_t maxBlock = blockSize;
    LV2_Options_Option options[2];
    LV2_Feature mapF { LV2_URID__map, &mapFeature };
    LV2_Feature optionsF { LV2_OPTIONS__options, options };
    LV2_Feature bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* list[4] { &mapF, &optionsF, &bounded, nullptr };
};

// One instance with every port connected: stereo audio, the control ports at their defaults
// (lv2:enabled on), empty atom sequences.
struct Instance
{
    // When instantiation fails, instance stays null and no port is connected; the tests check for
    // it before calling run.
    Instance (World& w, Features& f) : features (f)
    {
        instance = lilv_plugin_instantiate (w.plugin, sampleRate, features.list);
        if (instance == nullptr)
            return;

        auto* audio = w.uri (LV2_CORE__AudioPort);
        auto* control = w.uri (LV2_CORE__ControlPort);
        auto* atom = w.uri (LV2_ATOM__AtomPort);
        auto* input = w.uri (LV2_CORE__InputPort);
        auto* enabled = w.uri ("http://lv2plug.in/ns/lv2core#enabled");
        auto* designation = w.uri (LV2_CORE__designation);

        const auto numPorts = lilv_plugin_get_num_ports (w.plugin);
        // Both arrays are indexed by port number and get their full size before the loop. The
        // plug-in keeps the address of controls[i], and a later resize could move it.
        controls.resize (numPorts, 0.0f);
        atoms.resize (numPorts);

        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (w.plugin, i);
            const bool isInput = lilv_port_is_a (w.plugin, port, input);

            if (lilv_port_is_a (w.plugin, port, audio))
            {
                auto& side = isInput ? inputs : outputs;
                // Adding a channel may move the inner vectors, but their heap buffers stay where
                // they are, so the addresses already connected remain valid.
                side.emplace_back (blockSize, 0.0f);
                lilv_instance_connect_port (instance, i, side.back().data());
            }
            else if (lilv_port_is_a (w.plugin, port, control))
            {
                LilvNode* value = nullptr;
                // The default comes back as a node that the caller must free, or stays null if the
                // port states none. The two null arguments leave out minimum and maximum.
                lilv_port_get_range (w.plugin, port, &value, nullptr, nullptr);
                controls[i] = value != nullptr ? lilv_node_as_float (value) : 0.0f;
                lilv_node_free (value);

                auto* designated = lilv_port_get (w.plugin, port, designation);
                // The port is recognised by its designation, so the test does not depend on its
                // index or symbol.
                if (designated != nullptr && lilv_node_equals (designated, enabled))
                    enabledPort = (int) i;
                lilv_node_free (designated);
                lilv_instance_connect_port (instance, i, &controls[i]);
            }
            else if (lilv_port_is_a (w.plugin, port, atom))
            {
                // 8192 elements of 8 bytes make 65536 bytes, and the uint64_t type gives the
                // 64-bit alignment that atoms need.
                atoms[i].resize (65536 / 8);
                atomInputs.push_back (isInput);
                atomPorts.push_back (i);
                lilv_instance_connect_port (instance, i, atoms[i].data());
            }
        }
    }

    ~Instance()
    {
        if (instance != nullptr)
            lilv_instance_free (instance);
    }

    // One block: a tone of the given amplitude in (0 for silence); what came out, both channels.
    std::vector<float> run (double amplitude)
    {
        // The phase follows the running sample position, so the tone continues without a jump from
        // one block to the next. Position moves on only after both loops, which gives the channels
        // the same samples.
        for (size_t c = 0; c < inputs.size(); ++c)
            for (int i = 0; i < blockSize; ++i)
                inputs[c][(size_t) i] = (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * 440.0 * (double) (position + i) / sampleRate));
        position += blockSize;

        for (size_t a = 0; a < atomPorts.size(); ++a)
        {
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atoms[atomPorts[a]].data());
            // Written anew before each run, since the plug-in may overwrite its output. An input
            // is an empty sequence whose size covers the 8-byte body alone. An output is a Chunk
            // whose size tells the plug-in the room it has: 65536 - 8 = 65528 bytes.
            sequence->atom.type = features.map (atomInputs[a] ? LV2_ATOM__Sequence : LV2_ATOM__Chunk);
            sequence->atom.size = atomInputs[a] ? (uint32_t) sizeof (LV2_Atom_Sequence_Body) : (uint32_t) (65536 - sizeof (LV2_Atom));
            sequence->body = { 0, 0 };
        }

        lilv_instance_run (instance, blockSize);

        std::vector<float> out;
        // The channels follow one another and are not interleaved, which is enough for peak.
        for (const auto& channel : outputs)
            out.insert (out.end(), channel.begin(), channel.end());
        return out;
    }

    // Used again in each run to map the atom types, so the Features object must outlive this one.
    // The test declares it first for that reason.
    Features& features;
    LilvInstance* instance = nullptr;
    std::vector<std::vector<float>> inputs, outputs;
    std::vector<float> controls;
    std::vector<std::vector<uint64_t>> atoms;
    std::vector<uint32_t> atomPorts;
    std::vector<bool> atomInputs;
    int enabledPort = -1;
    juce::int64 position = 0;
};

double peak (const std::vector<float>& samples)
{
    double result = 0.0;
    for (auto s : samples)
        result = std::max (result, (double) std::abs (s));
    return result;
}

class Lv2Bundle : public ::testing::TestWithParam<const Bundle*>
{
protected:
    World world { *GetParam() };
};
} // namespace

// LV2's activate() must reset the instance's history: after deactivate and activate, silence
// in gives silence out at once, engaged or bypassed (the bypass line keeps the old input too).
TEST_P (Lv2Bundle, ActivationForgetsWhatPlayedBefore)
{
    ASSERT_NE (world.plugin, nullptr) << GetParam()->lv2Uri << " is not in " << GetParam()->lv2Bundle;

    for (const float engaged : { 1.0f, 0.0f })
    {
        SCOPED_TRACE (engaged > 0.0f ? "engaged" : "bypassed through lv2:enabled");
        Features features;
        Instance plugin (world, features);
        ASSERT_NE (plugin.instance, nullptr);
        ASSERT_GE (plugin.enabledPort, 0) << "no lv2:enabled port";
        // The plug-in reads this float through the connected port, so the value counts from the
        // next run on.
        plugin.controls[(size_t) plugin.enabledPort] = engaged;

        lilv_instance_activate (plugin.instance);
        double heard = 0.0;
        for (int b = 0; b < 40; ++b)
            heard = std::max (heard, peak (plugin.run (0.5)));
        // Without an audible tone there would be no history to forget, and the silence check below
        // would prove nothing.
        ASSERT_GT (heard, 0.1) << "the tone never came out";

        lilv_instance_deactivate (plugin.instance);
        lilv_instance_activate (plugin.instance);

        // Compared with exact zero and from the first block on, so even a faint remainder of a
        // filter or delay line fails.
        for (int b = 0; b < 20; ++b)
            ASSERT_EQ (peak (plugin.run (0.0)), 0.0) << "block " << b << " after activation still plays the old signal";

        // And it plays again.
        heard = 0.0;
        for (int b = 0; b < 40; ++b)
            heard = std::max (heard, peak (plugin.run (0.5)));
        EXPECT_GT (heard, 0.1);
        lilv_instance_deactivate (plugin.instance);
    }
}

INSTANTIATE_TEST_SUITE_P (Bundles, Lv2Bundle, ::testing::ValuesIn (bundles), bundleName);

// What the bundle's Turtle files tell hosts: a pitch plug-in (hosts sort plug-ins by class), no
// e-mail address where there is none (an empty one reads as the file's own URL), and a face of
// fixed size (ui:noUserResize only: hosts then keep the window at the face's size).
TEST_P (Lv2Bundle, TellsHostsItsClassItsMakerAndAFixedSizeFace)
{
    ASSERT_NE (world.plugin, nullptr);

    // Hosts know the classes from LV2's own core bundle; the plug-in's file names its own.
    auto* name = lilv_plugin_get_name (world.plugin);
    EXPECT_STREQ (lilv_node_as_string (name), GetParam()->name);
    lilv_node_free (name);
    // Asks for the statement itself, which works although the world holds no class descriptions
    // from LV2's core bundle.
    EXPECT_TRUE (lilv_world_ask (world.world, lilv_plugin_get_uri (world.plugin),
                                 world.uri ("http://www.w3.org/1999/02/22-rdf-syntax-ns#type"), world.uri (LV2_CORE__PitchPlugin)));

    if (auto* author = lilv_plugin_get_author_name (world.plugin))
    {
        EXPECT_STREQ (lilv_node_as_string (author), "Glimmerdun Audio");
        lilv_node_free (author);
    }
    else
    {
        ADD_FAILURE() << "no maker's name";
    }

    // Having no address is fine. If there is one, something must follow the 7 characters of
    // "mailto:".
    if (auto* email = lilv_plugin_get_author_email (world.plugin))
    {
        const juce::String address (lilv_node_as_string (email));
        lilv_node_free (email);
        EXPECT_TRUE (address.startsWith ("mailto:") && address.length() > 7) << "the e-mail reads " << address;
    }

    auto* uis = lilv_plugin_get_uis (world.plugin);
    ASSERT_EQ (lilv_uis_size (uis), 1u);
    const auto* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
    const auto* uiUri = lilv_ui_get_uri (ui);
    // Statements about the UI may stand in a file that its manifest entry refers to. Loading it
    // makes them visible to the queries below; a negative result is an error, while 0 loaded files
    // is accepted.
    ASSERT_GE (lilv_world_load_resource (world.world, uiUri), 0);

    const auto declares = [&] (const char* predicate, const char* object)
    {
        return lilv_world_ask (world.world, uiUri, world.uri (predicate), world.uri (object));
    };
    // Either form tells the host about the fixed size, so one of the two is enough.
    EXPECT_TRUE (declares (LV2_CORE__optionalFeature, LV2_UI__noUserResize) || declares (LV2_CORE__requiredFeature, LV2_UI__noUserResize));
    for (const auto* predicate : { LV2_CORE__extensionData, LV2_CORE__optionalFeature, LV2_CORE__requiredFeature })
        EXPECT_FALSE (declares (predicate, LV2_UI__resize)) << predicate << " names ui:resize";
    // ui and uiUri belong to this collection, so it is freed after the last query that uses them.
    lilv_uis_free (uis);
}
