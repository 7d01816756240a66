/*
 * Hands key records to the desks' services and gathers the answers in one queue. Route runs on its
 * caller's thread and only passes the record on; the sink given to each service appends to
 * answers_ under mutex_, then calls answered_ so that somebody fetches them with TakeAnswers.
 */
#include "fias/FiasDeskRouter.h"

FiasDeskRouter::FiasDeskRouter(const FiasSettings& settings, Log log, Memo memo, std::function<void()> answered,
                               const Clock& clock, FiasLinkTimings timings)
    : answered_(std::move(answered))
{
    for (const FiasDesk& desk : settings.Desks)
        desks_.push_back(std::make_unique<FiasDeskService>(
            desk, settings.CodePage, settings.DeskTimeout, log, memo,
            [this](FiasRecord answer) {
                {
                    // The lock ends before the callback, which may therefore call TakeAnswers
                    // itself.
                    std::lock_guard lock(mutex_);
                    answers_.push_back(std::move(answer));
                }
                if (answered_)
                    answered_();
            },
            clock, timings));
}

FiasDeskRouter::~FiasDeskRouter()
{
    // The desks' threads reach mutex_ and answers_ through the sink, so they are joined while both
    // still exist.
    Stop();
}

void FiasDeskRouter::Start()
{
    for (auto& desk : desks_)
        desk->Start();
}

void FiasDeskRouter::Stop()
{
    for (auto& desk : desks_)
        desk->Stop();
}

bool FiasDeskRouter::Route(FiasRecord& request)
{
    const std::optional<std::string> code = request.Value("KC");
    if (!code)
        return false;
    // If two desks have the same code, the first in the settings' order gets the record.
    for (auto& desk : desks_) {
        if (desk->Desk().EncoderCode == *code) {
            desk->Forward(std::move(request));
            return true;
        }
    }
    return false;
}

std::deque<FiasRecord> FiasDeskRouter::TakeAnswers()
{
    std::deque<FiasRecord> answers;
    std::lock_guard lock(mutex_);
    answers.swap(answers_);
    return answers;
}

std::size_t FiasDeskRouter::WaitingAnswers() const
{
    std::lock_guard lock(mutex_);
    return answers_.size();
}

std::vector<FiasDeskState> FiasDeskRouter::States() const
{
    std::vector<FiasDeskState> states;
    for (const auto& desk : desks_)
        states.push_back(desk->State());
    return states;
}
