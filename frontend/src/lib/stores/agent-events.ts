// The reducer of the back end's "agent-event" stream, as the application root
// subscribes it.
export { forceStopTurn, handleAgentEvent } from './chat-turns.svelte';
