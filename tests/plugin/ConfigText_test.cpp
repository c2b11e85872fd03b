// The configuration document written out without a tree, against the tree the plug-in first
// built (tests/support/ReferenceConfigDocument.h): what the host receives, the file's bytes
// and the trace line, byte for byte, for a large site whose names hold every kind of
// character the printer escapes or passes; and the same for the documents of the fuzz
// corpora, which the fuzz targets check as they replay them.
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "components/CModule.h"
#include "device/CVLDevice.h"
#include "plugin/CZudodiVO.h"
#include "support/CapturingHost.h"
#include "support/ReferenceConfigDocument.h"
#include "support/TempWorkDir.h"

namespace qv {
namespace test {
namespace {

// Names of every character class: the five escaped characters alone and together, control
// characters, a zero byte inside (the name ends there, as a C string would), UTF-8 of two to
// four bytes, bytes that are no UTF-8, markup that is only text, the trace's braces and the
// mask's asterisks, a very long name, an empty one.
std::vector<std::string> Names() {
    std::vector<std::string> names = {
        "&", "<", ">", "\"", "'", "A & B <C> \"D\" 'E'", "&amp; &lt; &#38; &#x3C;", "]]>", "<!-- -->",
        "<?xml version=\"1.0\"?>", "{braces}", "********", "password=\"x\"", "tab\there", "line\nend\r",
        std::string("zero\0byte", 9), std::string("\0", 1), "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x9a\xaa",
        "\xff\xfe\x80 broken", "", " spaced  out ", "=", "Name=\"x\" Type=\"9\"",
    };
    std::string controls;
    for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
    controls += '\x7f';
    names.push_back(controls);
    std::string every;
    for (int c = 1; c < 256; ++c) every += static_cast<char>(c);
    names.push_back(every);
    std::string longName;
    while (longName.size() < 100000) longName += "Long & <longer> \"name\" 'of' a door ";
    names.push_back(longName);
    return names;
}

// Devices with components of every kind: doors with their locks and readers (the door's
// members), contacts and REX inputs, relays; the doors' and readers' event metadata on and
// off in turn.
std::string SiteDocument(int devices, int doorsPerDevice) {
    std::string text = "<Orlin Delta=\"0\"><AccessDevices ID=\"4849664\">";
    for (int n = 1; n <= devices; ++n) {
        text += "<Device Number=\"" + std::to_string(n) + "\" Enabled=\"" + (n % 2 ? "1" : "0") +
                "\" Name=\"Site &amp; &lt;" + std::to_string(n) + "&gt; &quot;main&quot; &apos;x&apos; &#1;&#x7f;\" "
                "ipAddress=\"https://127.0.0.1/a?b=1&amp;c=2\" Port=\"44&lt;3\" username=\"Admin &amp; co\" "
                "password=\"p&amp;&lt;&gt;&quot;&apos;&#9;secret-" + std::to_string(n) + "\">";
        int id = 1;
        for (int k = 0; k < doorsPerDevice; ++k) {
            const std::string door = std::to_string(1000 + k);
            const char* meta = k % 2 ? "1" : "0";
            auto input = [&](int type, const std::string& deviceId, const std::string& name, const char* extra) {
                text += "<Input ID=\"" + std::to_string(id++) + "\" Type=\"" + std::to_string(type) + "\" Name=\"" +
                        name + "\" DeviceId=\"" + deviceId + "\"" + extra + "/>";
            };
            const std::string metaAttribute = std::string(" EnableEventMeta=\"") + meta + "\"";
            input(kTypeDoor, door, "Door " + door, metaAttribute.c_str());
            input(kTypeLock, door, "Door " + door + " Lock", "");
            input(kTypeReader, door, "Door " + door + " Reader", metaAttribute.c_str());
            input(kTypeInput, std::to_string(5000 + 2 * k), "Contact " + door, "");
            input(kTypeRex, std::to_string(5001 + 2 * k), "Exit " + door, "");
            if (k % 4 == 0) input(kTypeRelay, std::to_string(9000 + k), "Gate " + door, " TemporaryActionTimeout=\"-7\"");
        }
        text += "</Device>";
    }
    return text + "</AccessDevices></Orlin>";
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ConfigText : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(m_dir.Enter("zudodivo-config-text"));
        plugin = std::make_shared<CZudodiVO>([](const SHostMessage&) { return 0; }, SPluginTiming(), CreateVLDevice);
    }
    void TearDown() override {
        for (const auto& device : plugin->Devices()) device->Stop();
        plugin.reset();
    }

    // Saves the configuration and checks the three texts against the reference.
    void SaveAndCompare(bool trace) {
        plugin->SetTraceLevel(trace ? 25 : 101);
        host->Clear();
        ASSERT_EQ(0, plugin->SaveConfig());

        tinyxml2::XMLDocument document;
        ASSERT_TRUE(ReferenceConfigDocument(plugin->Devices(), SReferenceHeader(), document));
        const SConfigTexts reference = ReferenceTexts(document);

        const std::vector<std::string> sent = host->Documents(kCategoryConfig);
        ASSERT_EQ(1u, sent.size());
        EXPECT_TRUE(sent[0] == reference.compact) << "the host's document differs";
        const std::string saved = FileBytes(plugin->ConfigPath());
        EXPECT_TRUE(saved == reference.indented + std::string(1, '\0')) << "the file differs";
        std::vector<std::string> traced;
        for (const std::string& line : host->LogsAtLevel(25))
            if (line.compare(0, 24, "name=config,dir=out,xml=") == 0) traced.push_back(line);
        if (trace) {
            ASSERT_EQ(1u, traced.size());
            EXPECT_TRUE(traced[0] == "name=config,dir=out,xml=" + reference.trace) << "the trace line differs";
            EXPECT_EQ(std::string::npos, traced[0].find("secret-")) << "a password reached the trace line";
        } else {
            EXPECT_TRUE(traced.empty());
        }
    }

    TempWorkDir m_dir;
    ScopedHost host;
    std::shared_ptr<CZudodiVO> plugin;
};

TEST_F(ConfigText, LargeSiteWithEveryCharacterClassIsWrittenAsTheTreeWas) {
    // 4 devices of 250 doors: 5,250 components.
    ASSERT_TRUE(plugin->ApplyConfig(SiteDocument(4, 250), true));
    const std::vector<std::string> names = Names();
    size_t components = 0, i = 0;
    for (const auto& device : plugin->Devices()) {
        for (const std::shared_ptr<CModule>& component : static_cast<CVLDevice&>(*device).Components()) {
            ++components;
            // Every third keeps its name from the document.
            if (components % 3 == 0) continue;
            component->SetName(names[i++ % names.size()]);
            if (components % 7 == 0) component->SetMaxTemporaryActionTimeout(names[i % names.size()]);
        }
    }
    ASSERT_EQ(4u * 250u * 5u + 4u * 63u, components);
    ASSERT_NO_FATAL_FAILURE(SaveAndCompare(true));
    ASSERT_NO_FATAL_FAILURE(SaveAndCompare(false));
}

TEST_F(ConfigText, EmptyAndTinyConfigurationsAreWrittenAsTheTreeWas) {
    ASSERT_NO_FATAL_FAILURE(SaveAndCompare(true));  // no device: an empty AccessDevices
    ASSERT_TRUE(plugin->ApplyConfig("<Orlin Delta=\"0\"><AccessDevices ID=\"4849664\"><Device Number=\"9\"/>"
                                    "</AccessDevices></Orlin>",
                                    false));
    ASSERT_NO_FATAL_FAILURE(SaveAndCompare(true));  // a device without components or settings
}

}  // namespace
}  // namespace test
}  // namespace qv
