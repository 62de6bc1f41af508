// The reducer of the back end's "agent-event" stream. The application root hands it
// every payload; folding them into the transcript comes with the turn driver.
import type { AgentEvent } from '../api';

export function handleAgentEvent(_event: AgentEvent): void {}
