// The model's custom-content operations over a fake importer: starting an
// import (refused while one runs or without a source), the review form
// read when the importer asks for it with each field checked, answering
// and cancelling it, and the record getters that cut long texts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_model_content.h"

namespace {

// The fake's whole state. A test sets status, types, fields and the two answer flags before it
// calls the model, then reads started, submitted and cancels to see what reached the host.
struct Importer {
    OstrelLauncherCCustomContentStatus status{};
    std::vector<OstrelLauncherCCustomContentType> types;
    std::vector<OstrelLauncherCCustomContentField> fields;
    std::vector<std::string> started;
    std::vector<std::string> submitted;
    bool start_ok = true, submit_ok = true;
    int cancels = 0;
};
// The callbacks in table() capture nothing and ignore their context argument, so they reach the
// running test's importer through this pointer. SetUp must set it before the model makes its first
// call.
Importer* g;

// Clearing the record first leaves every member not named here at zero, and snprintf cuts an id or
// value that is too long but still ends it.
OstrelLauncherCCustomContentField field(const char* id, int type, int options = 0, const char* value = "")
{
    OstrelLauncherCCustomContentField f;
    memset(&f, 0, sizeof f);
    snprintf(f.id, sizeof f.id, "%s", id);
    snprintf(f.value, sizeof f.value, "%s", value);
    f.type = type;
    f.option_count = options;
    return f;
}

OstrelLauncherCCustomContentType type(const char* id, int review_only)
{
    OstrelLauncherCCustomContentType t;
    memset(&t, 0, sizeof t);
    snprintf(t.id, sizeof t.id, "%s", id);
    t.review_only = review_only;
    return t;
}

// Builds the callback table by value. The caller must keep the returned object in place for as
// long as a model points to it, which is why the fixture stores it in a member.
OstrelLauncherCCustomContentProvider table()
{
    OstrelLauncherCCustomContentProvider p{};
    p.entry_count = [](void*) { return 0; };
    p.entry_get = [](void*, int, OstrelLauncherCCustomContentEntry*) { return 0; };
    p.type_count = [](void*) { return (int)g->types.size(); };
    p.type_get = [](void*, int i, OstrelLauncherCCustomContentType* out) {
        if (i < 0 || i >= (int)g->types.size()) return 0;
        *out = g->types[(size_t)i];
        return 1;
    };
    p.import_start = [](void*, const char* type, const char* src, const char* image, const char* name) {
        // Recorded before the answer is chosen, so a start refused through start_ok still shows up
        // in the list. Joining the parts needs non-null strings, so an entry such as "form|||"
        // also proves that the model passes empty strings for a null source and name.
        g->started.push_back(std::string(type) + "|" + src + "|" + image + "|" + name);
        return g->start_ok ? 1 : 0;
    };
    p.import_status = [](void*, OstrelLauncherCCustomContentStatus* st) {
        *st = g->status;
        return 1;
    };
    p.last_error = [](void*) { return ""; };
    p.review_field_count = [](void*) { return (int)g->fields.size(); };
    // The index is not checked here, so the model must stay below the count given by
    // review_field_count.
    p.review_field_get = [](void*, int i, OstrelLauncherCCustomContentField* out) {
        *out = g->fields[(size_t)i];
        return 1;
    };
    p.review_option_get = [](void*, const char*, int i, OstrelLauncherCCustomContentOption* out) {
        // The value is made from the index alone, whatever field is asked about: option 1 reads
        // "v1".
        snprintf(out->value, sizeof out->value, "v%d", i);
        return 1;
    };
    p.review_submit = [](void*, const OstrelLauncherCCustomContentValue* v, int n) {
        // Entries pile up over all submissions of one test, so an empty list means that nothing
        // was sent since the test began.
        for (int i = 0; i < n; ++i) g->submitted.push_back(std::string(v[i].id) + "=" + v[i].value);
        return g->submit_ok ? 1 : 0;
    };
    p.review_cancel = [](void*) {
        ++g->cancels;
        return 1;
    };
    return p;
}

class ContentModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        g = &imp;
        p = table();
        // The description ends with SetUp, but the provider it points to is the member p, which
        // the later polls and imports still use.
        OstrelLauncherCGameInfo info{};
        info.custom_content = &p;
        launcher_model_init(m.get(), nullptr, &info, "");
        ASSERT_TRUE(launcher_model_custom_content_available(m.get()));
        ASSERT_TRUE(launcher_model_custom_content_review_available(m.get()));
    }
    void TearDown() override { launcher_model_release(m.get()); }
    // State 4 is how the importer asks for a review. The poll makes the model notice it and read
    // the form from imp.fields, so the fields must be set before this call.
    void ask_review()
    {
        imp.status = {};
        imp.status.state = 4;
        launcher_model_custom_content_poll(m.get());
    }
    Importer imp;
    OstrelLauncherCCustomContentProvider p;
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
};

TEST_F(ContentModel, ImportStartsOnlyWithASourceAndWhenIdle)
{
    imp.types = {type("pack", 0), type("form", 1)};
    // An ordinary type needs a source, so the empty path is refused. The review-only type below
    // starts with a null one.
    EXPECT_FALSE(launcher_model_custom_content_import(m.get(), "pack", "", "x"));
    EXPECT_STREQ(m->content_error, "Choose a supported file or folder to import.");
    EXPECT_TRUE(launcher_model_custom_content_import(m.get(), "form", nullptr, nullptr)) << "review-only";
    EXPECT_EQ(m->content_status.state, 1);
    EXPECT_STREQ(m->content_status.message, "Importing custom content...");
    imp.status.state = 1;
    EXPECT_FALSE(launcher_model_custom_content_import(m.get(), "pack", "/a.zip", "A"));
    EXPECT_STREQ(m->content_error, "Wait for the current import to finish.");
    // The same request is refused in state 4 as it was in state 1, but with the message for an
    // open review.
    ask_review();
    EXPECT_FALSE(launcher_model_custom_content_import(m.get(), "pack", "/a.zip", "A"));
    EXPECT_STREQ(m->content_error, "Complete or cancel the content review first.");
    // No poll follows this change, yet the next import gets as far as import_start. The import
    // call therefore asks for the status itself and does not rely on the state 4 that the model
    // saw last.
    imp.status.state = 0;
    imp.start_ok = false;
    EXPECT_FALSE(launcher_model_custom_content_import(m.get(), "pack", "/a.zip", "A"));
    EXPECT_STREQ(m->content_error, "The importer could not start.");
    // Of the five requests two reached the importer. The missing source, the running import and
    // the open review were each refused before import_start.
    EXPECT_EQ(imp.started, (std::vector<std::string>{"form|||", "pack|/a.zip||A"}));
}

TEST_F(ContentModel, AskedReviewIsReadAndAnswered)
{
    imp.fields = {field("name", OSTREL_CONTENT_FIELD_TEXT, 0, "Song"),
                  field("mood", OSTREL_CONTENT_FIELD_CHOICE, 2, "v1")};
    ask_review();
    ASSERT_TRUE(m->content_review_initialized);
    ASSERT_EQ(m->content_review_count, 2);
    ASSERT_NE(m->content_review_values, nullptr);
    EXPECT_STREQ(m->content_review_values[0].value, "Song");
    // Writes into the model's own buffer, as an edit in the form would. Submit must send the
    // buffer as it now stands: mood goes out as "v0" and not as the "v1" it was loaded with, while
    // name keeps "Song".
    snprintf(m->content_review_values[1].value, sizeof m->content_review_values[1].value, "%s", "v0");
    OstrelLauncherCCustomContentOption o;
    EXPECT_TRUE(launcher_model_custom_content_option_get(m.get(), "mood", 1, &o));
    EXPECT_STREQ(o.value, "v1");
    EXPECT_TRUE(launcher_model_custom_content_review_submit(m.get()));
    EXPECT_EQ(imp.submitted, (std::vector<std::string>{"name=Song", "mood=v0"}));
    EXPECT_FALSE(m->content_review_initialized);
    // The fake still reports state 4, so it is the model itself that moves to the running state
    // once the answer is accepted.
    EXPECT_EQ(m->content_status.state, 1);
    EXPECT_STREQ(m->content_status.message, "Importing...");

    ask_review();
    EXPECT_TRUE(launcher_model_custom_content_review_cancel(m.get()));
    EXPECT_EQ(imp.cancels, 1);
    EXPECT_EQ(m->content_status.state, 0);
    EXPECT_EQ(m->content_status.progress, -1);
}

TEST_F(ContentModel, BadReviewFieldsLeaveOnlyCancel)
{
    // In order: an id used twice, a choice without options, an empty id, and a field type that is
    // not accepted.
    const std::vector<std::vector<OstrelLauncherCCustomContentField>> bad = {
        {field("a", OSTREL_CONTENT_FIELD_TEXT), field("a", OSTREL_CONTENT_FIELD_FILE)},
        {field("c", OSTREL_CONTENT_FIELD_CHOICE, 0)},
        {field("", OSTREL_CONTENT_FIELD_TEXT)},
        {field("t", 9)},
    };
    for (const auto& fields : bad) {
        SCOPED_TRACE(fields[0].id);
        imp.fields = fields;
        // Polling an idle status between the rounds ends the last review, so the state 4 that
        // follows arrives as a new request and the new fields are read.
        imp.status.state = 0;
        launcher_model_custom_content_poll(m.get());
        ask_review();
        EXPECT_FALSE(m->content_review_initialized);
        EXPECT_STREQ(m->content_error, "Some import details could not be loaded. Cancel and try again.");
        EXPECT_FALSE(launcher_model_custom_content_review_submit(m.get())) << "nothing half-read is sent";
        EXPECT_TRUE(imp.submitted.empty());
    }
    // All 257 fields share one id, which would be refused as a duplicate. The other message shows
    // that the count is judged before the ids.
    imp.fields.assign(257, field("x", OSTREL_CONTENT_FIELD_TEXT));
    imp.status.state = 0;
    launcher_model_custom_content_poll(m.get());
    ask_review();
    EXPECT_STREQ(m->content_error, "Too many import details to review. Cancel and try again.");
}

TEST_F(ContentModel, GettersCutTexts)
{
    OstrelLauncherCCustomContentType t;
    // Fills the text members to their last byte, so none has a terminator. The strlen calls below
    // stay within bounds because the model cuts each copy one short of its size and ends it.
    memset(&t, 'A', sizeof t);
    imp.types = {t};
    OstrelLauncherCCustomContentType out;
    ASSERT_TRUE(launcher_model_custom_content_type_get(m.get(), 0, &out));
    EXPECT_EQ(strlen(out.id), sizeof out.id - 1);
    EXPECT_EQ(strlen(out.file_description), sizeof out.file_description - 1);
    EXPECT_FALSE(launcher_model_custom_content_type_get(m.get(), 3, &out));
    EXPECT_FALSE(launcher_model_custom_content_option_get(m.get(), nullptr, 0, nullptr));
}

// Managed-music choices: zeroed output, the host's answer required, texts
// cut at their ends.
TEST_F(ContentModel, MusicChoiceGetter)
{
    struct Music {
        static int get(void* ctx, int index, OstrelLauncherCMusicChoice* out)
        {
            if (index < 0 || index > 1) return 0;
            // Leaves the texts without a terminator, 'N' for index 1 and 'I' for index 0, so the
            // first letter tells which record came back.
            memset(out, index ? 'N' : 'I', sizeof *out);
            *static_cast<int*>(ctx) += 1;
            return 1;
        }
    };
    int calls = 0;
    OstrelLauncherCMusicProvider music{};
    music.ctx = &calls;
    OstrelLauncherCMusicChoice out;
    // Filled with a visible letter, so an empty string afterwards proves that the getter cleared
    // the record even though it refused.
    memset(&out, 'z', sizeof out);
    EXPECT_FALSE(launcher_model_music_choice_get(m.get(), 0, &out)) << "no provider";
    EXPECT_STREQ(out.id, "");
    m->managed_music = &music;
    EXPECT_FALSE(launcher_model_music_choice_get(m.get(), 0, &out)) << "no choice_get";
    music.choice_get = Music::get;
    EXPECT_FALSE(launcher_model_music_choice_get(m.get(), 0, nullptr));
    ASSERT_TRUE(launcher_model_music_choice_get(m.get(), 1, &out));
    EXPECT_EQ(strlen(out.id), sizeof out.id - 1);
    EXPECT_EQ(strlen(out.name), sizeof out.name - 1);
    EXPECT_EQ(out.name[0], 'N');
    memset(&out, 'z', sizeof out);
    EXPECT_FALSE(launcher_model_music_choice_get(m.get(), 2, &out));
    EXPECT_STREQ(out.name, "") << "zeroed even when refused";
    // Index 1 is the one counted call. Index 2 returns before the counter, and the request with a
    // null output must not have reached the host at all, where the fill would have written through
    // it.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(launcher_model_music_choice_get(nullptr, 0, &out));
}

}  // namespace
